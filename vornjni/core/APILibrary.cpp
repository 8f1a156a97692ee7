/*
 * Loads the API library, binds each export listed in vornexports.inc into the table, and orders
 * load, unload and calls through one shared mutex. Load waits on a condition variable until an
 * earlier library has been unloaded, then loads and binds; on a missing export it reports the
 * name, unloads and throws. Unload clears the table before letting the library go and wakes
 * waiting loaders. ErrorText answers bridge codes from a fixed switch and any other code from the
 * loaded library.
 */
#include "vornjni/core/APILibrary.h"

#include <cstdio>

namespace vorn::bridge {

namespace {

// The count the interface header promises for the bridge.
constexpr int kBoundExports = 0
#define VN_EXPORT(name) +1
#define VN_EXPORT_EX(name)
#include "vornexports.inc"
    ;
// Each VN_EXPORT adds one and VN_EXPORT_EX adds nothing, so the build fails if the header's count
// differs from the list.
static_assert(kBoundExports == VN_BRIDGE_EXPORT_COUNT);

void ReportToStderr(const std::string& line) {
  // Flushed at once so the line is not lost if the process ends soon after.
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

}  // namespace

// Code 53 gives the message "Vorn API Error: 53".
EVORN::EVORN(std::int32_t code)
    : std::runtime_error("Vorn API Error: " + std::to_string(code)), code_(code) {}

const char* BridgeCodeText(std::int32_t code) {
  switch (code) {
    case kLibraryNotLoaded: return "Library not loaded";
    case kFunctionNotFound: return "Cannot find function in API";
    case kLibraryAlreadyLoaded: return "Library already loaded";
    case kCannotLoadLibrary: return "Cannot load library";
    default: return nullptr;
  }
}

TAPILibrary::TAPILibrary() : reporter_(ReportToStderr) {}

TAPILibrary::~TAPILibrary() { Unload(); }

void TAPILibrary::Load(const std::string& path) {
  std::unique_lock lock(mutex_);
  // The lock is released while waiting so Unload can run; false comes only when the wait runs out
  // with a library still loaded.
  if (!unloaded_.wait_for(lock, loadWait_, [this] { return !library_.Loaded(); }))
    throw EVORN(kLibraryAlreadyLoaded);
  if (!library_.Load(path)) {
    reporter_("Cannot load " + path + ": " + library_.Error());
    throw EVORN(kCannotLoadLibrary);
  }
  // Reset before binding so no pointer from an earlier library survives into this one.
  table_ = TAPITable{};
  if (const char* missing = Bind()) {
    const std::string line = std::string("Can't find ") + missing;
    reporter_(line);
    // Looked up on its own: the log export may come after the missing name in the binding.
    if (const auto logString = library_.Function<decltype(&::vnLogString)>("vnLogString"))
      logString(line.c_str());
    // The mutex is already held here, so UnloadLocked is used; Unload would lock the non-recursive
    // mutex again and block forever.
    UnloadLocked();
    throw EVORN(kFunctionNotFound);
  }
}

const char* TAPILibrary::Bind() {
// Looks exports up in list order and returns at the first missing name, leaving later entries
// null.
#define VN_EXPORT(name)                                              \
  table_.name = library_.Function<decltype(&::name)>(#name);         \
  if (!table_.name) return #name;
#define VN_EXPORT_EX(name)
#include "vornexports.inc"
  return nullptr;
}

void TAPILibrary::Unload() {
  std::unique_lock lock(mutex_);
  UnloadLocked();
}

void TAPILibrary::UnloadLocked() {
  if (!library_.Loaded()) return;
  // The table is cleared before the library goes, so no entry points into unloaded code.
  table_ = TAPITable{};
  library_.Unload();
  unloaded_.notify_all();
}

const TAPITable& TAPILibrary::Require() const {
  if (!library_.Loaded()) throw EVORN(kLibraryNotLoaded);
  return table_;
}

std::string TAPILibrary::ErrorText(std::int32_t code) const {
  // Bridge codes are answered without a lock, so 53 gives "Cannot find function in API"; any other
  // code reads the table under a shared hold.
  if (const char* text = BridgeCodeText(code)) return text;
  const auto lock = Share();
  if (!table_.vnGetErrorMessage) return "Dynamic API Error - vnGetErrorMessage not Assigned";
  const char* text = table_.vnGetErrorMessage(code);
  // A null text from the library gives the empty text.
  return text ? text : "";
}

TAPILibrary& APILibrary() {
  // Allocated and never deleted, so it outlives every static destructor at exit.
  static TAPILibrary* const library = new TAPILibrary;
  return *library;
}

}  // namespace vorn::bridge
