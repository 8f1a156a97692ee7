// The natives' common frame, without a JVM: a JNI table of our own stands in where a native
// reads a Java string, and the fake API library takes the log lines.
#include "vornjni/JavaArgs.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vorn::bridge {
namespace {

class JavaArgsTest : public ::testing::Test {
 protected:
  JavaArgsTest() {
    char pattern[] = "/tmp/vornjni-XXXXXX";
    folder_ = std::string(::mkdtemp(pattern)) + "/";
    APILibrary().Load(std::string(VORNJNI_FAKE_DIR) + kLiveLibraryName);
    const auto lock = APILibrary().Share();
    APILibrary().Require().vnSetClientPath(folder_.c_str());
    // A JNI whose strings can never be read, as when the JVM is out of memory.
    functions_.GetStringUTFChars = [](JNIEnv*, jstring, jboolean*) -> const char* {
      return nullptr;
    };
    env_.functions = &functions_;
  }
  ~JavaArgsTest() override {
    APILibrary().Unload();
    std::filesystem::remove_all(folder_);
  }

  // The lines the fake API library logged since the client path was set.
  std::vector<std::string> Logged() const {
    std::ifstream in(folder_ + "fakeapi.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
      if (line.rfind("vnSetClientPath|", 0) != 0) lines.push_back(line);
    return lines;
  }

  std::string folder_;
  JNINativeInterface_ functions_{};
  JNIEnv env_{};
};

TEST_F(JavaArgsTest, TheFrameGivesEachFailureItsResultAndLogsTheUnexpectedOnes) {
  const auto anyString = reinterpret_cast<jstring>(&functions_);
  const struct {
    const char* what;
    std::function<jint()> body;
    jint result;
    std::vector<std::string> logged;
  } cases[] = {
      {"an API code", [] { return 0; }, 0, {}},
      {"a bridge code", []() -> jint { throw EVORN(kLibraryNotLoaded); }, 52, {}},
      {"a Java exception pending", []() -> jint { throw TJavaPending{}; }, 99, {}},
      // Going on with an empty text would call the API with a text the caller never gave.
      {"a string that cannot be read",
       [&] { return ReadJavaString(&env_, anyString).empty() ? 0 : 1; },
       99,
       {"vnLogString|Wrapper API Error - a Java string could not be read"}},
      {"an exception",
       []() -> jint { throw std::runtime_error("no room"); },
       99,
       {"vnLogString|Wrapper API Errorno room"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = Logged().size();
    EXPECT_EQ(CallAPI([&](const TAPITable&) { return c.body(); }), c.result);
    const std::vector<std::string> logged = Logged();
    EXPECT_EQ(std::vector<std::string>(logged.begin() + static_cast<std::ptrdiff_t>(before),
                                       logged.end()),
              c.logged);
  }
  EXPECT_EQ(ReadJavaString(&env_, nullptr), "") << "null is the empty text, without the JNI";
}

}  // namespace
}  // namespace vorn::bridge
