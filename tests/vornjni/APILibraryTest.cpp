// Binding the API library at run time, against the fake API library.
#include "vornjni/core/APILibrary.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vorn::bridge {
namespace {

using namespace std::chrono_literals;

// kFake is the full fake, and the other two paths point at fake builds that each lack one export:
// kFakeMissing lacks vnGetContractAtBestPrices and kFakeMissingEarly lacks vnDisconnect, as the
// report texts below expect.
const std::string kFake = std::string(VORNJNI_FAKE_DIR) + kLiveLibraryName;
const std::string kFakeMissing = std::string(VORNJNI_FAKE_MISSING_DIR) + kLiveLibraryName;
const std::string kFakeMissingEarly =
    std::string(VORNJNI_FAKE_MISSING_EARLY_DIR) + kLiveLibraryName;

class APILibraryTest : public ::testing::Test {
 protected:
  APILibraryTest() {
    // Each report line is collected here instead of reaching standard error, so the tests can
    // compare the count and text of reports, and the captured standard error holds only what the
    // fake itself writes.
    library_.SetReporter([this](const std::string& line) { reports_.push_back(line); });
  }

  // Turns Load's outcome into 0 on success or the thrown EVORN code, so each test compares plain
  // integers against the k-constants.
  std::int32_t LoadCode(const std::string& path) {
    try {
      library_.Load(path);
      return 0;
    } catch (const EVORN& error) {
      return error.Code();
    }
  }
  // Loaded is read while the shared lock returned by Share is held, the same lock every other test
  // takes before touching the table.
  bool Loaded() {
    const auto lock = library_.Share();
    return library_.Loaded();
  }

  TAPILibrary library_;
  std::vector<std::string> reports_;
};

// The library's own reporter stays silent on a full load, so reports_ must still be empty at the
// end.
TEST_F(APILibraryTest, BindsEveryExportButTheExOnes) {
  ASSERT_EQ(LoadCode(kFake), 0);
  const auto lock = library_.Share();
  // Require is called under the shared lock and returns the bound function table; it throws only
  // when no library is loaded.
  const TAPITable& api = library_.Require();
  std::size_t bound = 0;
// X-macro over vornexports.inc: each VN_EXPORT entry adds one if its table slot is bound, and
// VN_EXPORT_EX entries expand to nothing, so the sum must equal VN_BRIDGE_EXPORT_COUNT exactly.
#define VN_EXPORT(name) bound += api.name != nullptr ? 1 : 0;
#define VN_EXPORT_EX(name)
#include "vornexports.inc"
  EXPECT_EQ(bound, std::size_t{VN_BRIDGE_EXPORT_COUNT});
  // A call through the table reaches the fake, which formats "fake error 7", showing that the slot
  // holds the fake's function and not some other symbol.
  EXPECT_STREQ(api.vnGetErrorMessage(7), "fake error 7");
  EXPECT_TRUE(reports_.empty());
}

TEST_F(APILibraryTest, MissingFileGives55AndNoLibrary) {
  // A file that cannot be opened yields kCannotLoadLibrary, leaves nothing loaded and produces one
  // report line.
  EXPECT_EQ(LoadCode(std::string(VORNJNI_FAKE_DIR) + "no-such-library.so"), kCannotLoadLibrary);
  EXPECT_FALSE(Loaded());
  EXPECT_EQ(reports_.size(), 1u);
}

TEST_F(APILibraryTest, LibraryLackingOneExportGives53ReportedOnceAndStaysUnloaded) {
  EXPECT_EQ(LoadCode(kFakeMissing), kFunctionNotFound);
  // The missing export is reported once, with its name, even though binding stops there.
  EXPECT_EQ(reports_, std::vector<std::string>{"Can't find vnGetContractAtBestPrices"});
  EXPECT_FALSE(Loaded());
  const auto lock = library_.Share();
  // After the failed bind the table is cleared again, so even exports bound before the missing one
  // read as null.
  EXPECT_EQ(library_.Table().vnGetErrorMessage, nullptr);
}

// The fake writes its call log on standard error here: it has been given no client path.
TEST_F(APILibraryTest, MissingExportIsReportedOnStandardErrorByDefaultAndInTheAPILog) {
  // A fresh library with no SetReporter call, so its default reporter writes to standard error;
  // the second expected line is the fake's own vnLogString echo, on standard error because
  // vnSetClientPath was never called.
  TAPILibrary library;
  ::testing::internal::CaptureStderr();
  EXPECT_THROW(library.Load(kFakeMissing), EVORN);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Can't find vnGetContractAtBestPrices\n"
            "vnLogString|Can't find vnGetContractAtBestPrices\n");
}

TEST_F(APILibraryTest, MissingExportReachesTheAPILogWhetherBoundBeforeOrAfterIt) {
  // The same failure is checked with one export missing late and one missing early; in both cases
  // the message must still reach the fake's vnLogString, and the fixture reporter keeps the report
  // itself off standard error.
  for (const auto& [path, missing] : {std::pair{kFakeMissing, "vnGetContractAtBestPrices"},
                                      std::pair{kFakeMissingEarly, "vnDisconnect"}}) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(LoadCode(path), kFunctionNotFound);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "vnLogString|Can't find " + std::string(missing) + "\n");
    EXPECT_FALSE(Loaded());
  }
  EXPECT_EQ(reports_, (std::vector<std::string>{"Can't find vnGetContractAtBestPrices",
                                                "Can't find vnDisconnect"}));
}

TEST_F(APILibraryTest, SecondLoadWaitsForTheUnloadThenGives54) {
  // With a 50 ms load wait, a second Load on a loaded library blocks for the whole wait, then
  // throws kLibraryAlreadyLoaded and leaves the first load in place.
  library_.SetLoadWait(50ms);
  ASSERT_EQ(LoadCode(kFake), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(LoadCode(kFake), kLibraryAlreadyLoaded);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
  EXPECT_TRUE(Loaded());

  // An unload during the wait lets the waiting load go ahead.
  library_.SetLoadWait(10s);
  // The unloader sleeps 20 ms, well inside the 10 s wait, then unloads; the waiting Load sees that
  // and binds afresh, so it returns 0 long before the wait ends.
  std::thread unloader([this] {
    std::this_thread::sleep_for(20ms);
    library_.Unload();
  });
  EXPECT_EQ(LoadCode(kFake), 0);
  // Joined before checking state, so the unload has finished and the final Loaded reflects the
  // second load.
  unloader.join();
  EXPECT_TRUE(Loaded());
}

TEST_F(APILibraryTest, RequireGives52WithoutALibraryAndUnloadClearsTheTable) {
  {
    const auto lock = library_.Share();
    try {
      // Without a library, Require throws kLibraryNotLoaded, and what() carries the code as "Vorn
      // API Error: 52".
      library_.Require();
      FAIL() << "no EVORN";
    } catch (const EVORN& error) {
      EXPECT_EQ(error.Code(), kLibraryNotLoaded);
      EXPECT_STREQ(error.what(), "Vorn API Error: 52");
    }
  }
  library_.Unload();  // nothing loaded: nothing happens
  ASSERT_EQ(LoadCode(kFake), 0);
  library_.Unload();
  EXPECT_FALSE(Loaded());
  const auto lock = library_.Share();
  // Unload clears the table, so a slot that was bound by the load reads as null afterwards.
  EXPECT_EQ(library_.Table().vnLogOff, nullptr);
}

TEST_F(APILibraryTest, ErrorTexts) {
  // Row order matters: the loop loads or unloads only when a row's loaded flag differs from the
  // current state. The first six rows run with no library, the seventh triggers one load, and the
  // rest reuse it.
  const struct {
    std::int32_t code;
    bool loaded;
    const char* text;
  } cases[] = {
      {52, false, "Library not loaded"},
      {53, false, "Cannot find function in API"},
      {54, false, "Library already loaded"},
      {55, false, "Cannot load library"},
      {3, false, "Dynamic API Error - vnGetErrorMessage not Assigned"},
      {56, false, "Dynamic API Error - vnGetErrorMessage not Assigned"},
      {53, true, "Cannot find function in API"},
      {3, true, "fake error 3"},
      {99, true, "fake error 99"},
  };
  for (const auto& c : cases) {
    if (c.loaded != Loaded()) {
      if (c.loaded) ASSERT_EQ(LoadCode(kFake), 0);
      else library_.Unload();
    }
    // Codes 52 to 55 have fixed texts whether or not a library is loaded; any other code gives the
    // "not Assigned" text without a library and goes through the fake's vnGetErrorMessage with
    // one.
    EXPECT_EQ(library_.ErrorText(c.code), c.text) << c.code << (c.loaded ? " loaded" : "");
  }
}

}  // namespace
}  // namespace vorn::bridge
