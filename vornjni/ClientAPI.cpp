// The JNI shell of the session natives of quorvex.api.binding.ClientAPI: reads the Java
// arguments, hands them to the bridge session, and delivers queued events into Java. The other
// natives live beside it, one family per file. No JNI call is made with a Java
// exception pending, and no bridge lock is held while Java code runs.

#include <jni.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "quorvex_api_binding_ClientAPI.h"
#include "vornjni/JavaArgs.h"
#include "vornjni/core/Session.h"

namespace {

using namespace vorn::bridge;

// An absent Java string becomes no value here, while ReadJavaString would turn null into the empty
// text, so Initialise can tell an omitted version from an empty one.
std::optional<std::string> ReadOptionalJavaString(JNIEnv* env, jstring text) {
  if (!text) return std::nullopt;
  return ReadJavaString(env, text);
}

// Unloads the API library when the bridge goes, also at process exit.
struct TUnloadAtExit {
  // Runs when this file's statics are destroyed at process exit; Unload does nothing when no
  // library is loaded, so running after JNI_OnUnload has no effect.
  ~TUnloadAtExit() { APILibrary().Unload(); }
} unloadAtExit;

}  // namespace

extern "C" {

// Only declares JNI 1.8 as the version the natives need; no state is set up when the bridge is
// loaded.
JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM*, void*) { return JNI_VERSION_1_8; }

// Lets the API library go when the JVM unloads the bridge, before unloadAtExit would run.
JNIEXPORT void JNICALL JNI_OnUnload(JavaVM*, void*) { APILibrary().Unload(); }

JNIEXPORT jint JNICALL Java_quorvex_api_binding_ClientAPI_initialise(
    JNIEnv* env, jobject, jstring apiDir, jstring clientPath, jboolean demo, jboolean test,
    jboolean conStatus, jstring applicId, jboolean initReset, jstring applicVersion,
    jstring reserved) {
  // Every string is read before Initialise runs, so an unreadable one ends the native through
  // NativeFrame with 99 and the session never sees a partial argument set.
  return NativeFrame([&] {
    TInitialiseArgs args;
    args.ClientPath = ReadJavaString(env, clientPath);
    args.ApiDir = ReadJavaString(env, apiDir);
    args.ApplicId = ReadJavaString(env, applicId);
    args.Reserved = ReadJavaString(env, reserved);
    args.ApplicVersion = ReadOptionalJavaString(env, applicVersion);
    args.Demo = demo;
    args.Test = test;
    args.ConStatus = conStatus;
    args.InitReset = initReset;
    return Initialise(args);
  });
}

JNIEXPORT jint JNICALL Java_quorvex_api_binding_ClientAPI_openConnections(JNIEnv* env, jobject,
                                                                        jobjectArray hosts,
                                                                        jobjectArray prices) {
  return NativeFrame([&] {
    // ReadJavaStrings needs non-null arrays, so nulls are refused here; the result of
    // LogBridgeError becomes the native's result.
    if (!hosts || !prices) return LogBridgeError(" - openConnections: null address array");
    const std::vector<std::string> hostTexts = ReadJavaStrings(env, hosts);
    const std::vector<std::string> priceTexts = ReadJavaStrings(env, prices);
    return OpenConnections(hostTexts, priceTexts);
  });
}

JNIEXPORT jint JNICALL Java_quorvex_api_binding_ClientAPI_logon(JNIEnv* env, jobject, jstring user,
                                                              jstring password,
                                                              jstring newPassword,
                                                              jboolean download,
                                                              jboolean reportDownload) {
  // The texts are read in order, and a null password or new password is read as the empty text.
  return NativeFrame([&] {
    const std::string userText = ReadJavaString(env, user);
    const std::string passwordText = ReadJavaString(env, password);
    const std::string newPasswordText = ReadJavaString(env, newPassword);
    return Logon(userText, passwordText, newPasswordText, download, reportDownload);
  });
}

JNIEXPORT jint JNICALL Java_quorvex_api_binding_ClientAPI_logoff(JNIEnv*, jobject) {
  // Logoff is called directly, without NativeFrame around it.
  return Logoff();
}

JNIEXPORT void JNICALL Java_quorvex_api_binding_ClientAPI_processCallbacks(JNIEnv* env,
                                                                         jobject self,
                                                                         jbyteArray buffer) {
  // The method is looked up once per call, before any event is taken; only the method id is kept,
  // so the class reference is freed at once.
  jclass type = env->GetObjectClass(self);
  const jmethodID messageReceived = env->GetMethodID(type, "messageReceived", "(II)V");
  env->DeleteLocalRef(type);
  if (!messageReceived) return;  // NoSuchMethodError pending
  // The buffer's length is checked once, up front, and each payload is then copied from index 0.
  if (!buffer || env->GetArrayLength(buffer) < static_cast<jsize>(kLargestPayload)) {
    ThrowIllegalArgument(env, "processCallbacks needs a buffer of at least 514 bytes");
    return;
  }
  std::deque<TCallback> round;
  // Takes rounds until Take returns false; an error from Take is logged and ends the loop, so the
  // native returns to Java.
  for (;;) {
    try {
      if (!EventQueue().Take(round)) return;
    } catch (const std::exception& error) {
      LogBridgeError(error.what());
      return;
    }
    for (const TCallback& item : round) {
      const auto size = static_cast<jsize>(item.Data.size());
      // An empty payload skips the copy and reaches messageReceived with length 0; a copy that
      // leaves an exception is cleared and logged, and that item is dropped so Java never reads a
      // stale buffer.
      if (size > 0) {
        env->SetByteArrayRegion(buffer, 0, size,
                                reinterpret_cast<const jbyte*>(item.Data.data()));
        if (ClearJavaException(env, "processCallbacks")) continue;
      }
      jvalue args[2];
      args[0].i = item.Type;
      args[1].i = size;
      env->CallVoidMethodA(self, messageReceived, args);
      // An exception thrown by messageReceived is described, cleared and logged, so the loop goes
      // on with the next item and no JNI call runs with it pending.
      ClearJavaException(env, "messageReceived");
    }
  }
}

// Outside NativeFrame, since the result is a jstring: a std::exception is logged and gives null;
// any other exception gives null without a log line.
JNIEXPORT jstring JNICALL Java_quorvex_api_binding_ClientAPI_getErrorMessage(JNIEnv* env, jobject,
                                                                           jint code) {
  try {
    return NewJavaString(env, GetErrorMessage(code));
  } catch (const std::exception& error) {
    LogBridgeError(error.what());
  } catch (...) {
  }
  return nullptr;
}

}  // extern "C"
