// The JNI shell of quorvex.util.w32.WinAPIImpl and quorvex.util.BasicWinAPIImpl: reads the Java
// arguments and hands them to the X11 window helpers. An unexpected failure is logged and gives
// 99; no JNI call is made with a Java exception pending.

#include <jni.h>

#include <cstdint>
#include <string>

#include "quorvex_util_BasicWinAPIImpl.h"
#include "quorvex_util_w32_WinAPIImpl.h"
#include "vornjni/JavaArgs.h"
#include "vornjni/core/XWindows.h"

using namespace vorn::bridge;

extern "C" {

JNIEXPORT jint JNICALL Java_quorvex_util_BasicWinAPIImpl_getCursorPos(JNIEnv* env, jobject,
                                                                     jintArray out) {
  return NativeFrame([&]() -> jint {
    // Length is checked before the X11 query; a null or short array raises the Java exception and
    // returns kWindowCallFailed, which Java gets with the exception pending.
    if (!out || env->GetArrayLength(out) < 2) {
      ThrowIllegalArgument(env, "getCursorPos needs an array of at least 2 elements");
      return kWindowCallFailed;
    }
    std::int32_t x = 0, y = 0;
    const std::int32_t result = XWindows().GetCursorPos(x, y);
    // A nonzero result from GetCursorPos is passed back as it is and leaves the array unchanged.
    if (result != 0) return result;
    const jint position[2] = {x, y};
    // x goes to index 0 and y to index 1.
    env->SetIntArrayRegion(out, 0, 2, position);
    return 0;
  });
}

JNIEXPORT jint JNICALL Java_quorvex_util_w32_WinAPIImpl_setWindowPos(JNIEnv*, jobject, jint hwnd,
                                                                    jint hwndInsertAfter, jint x,
                                                                    jint y, jint cx, jint cy,
                                                                    jint flags) {
  return NativeFrame([&] {
    // flags is reinterpreted as unsigned, so -1 arrives as 0xFFFFFFFF; the other arguments pass
    // unchanged.
    return XWindows().SetWindowPos(hwnd, hwndInsertAfter, x, y, cx, cy,
                                   static_cast<std::uint32_t>(flags));
  });
}

JNIEXPORT jint JNICALL Java_quorvex_util_w32_WinAPIImpl_showWindow(JNIEnv*, jobject, jint hwnd,
                                                                  jint cmdShow) {
  // hwnd and cmdShow are passed unchanged and the helper's result is the native's result.
  return NativeFrame([&] { return XWindows().ShowWindow(hwnd, cmdShow); });
}

JNIEXPORT jint JNICALL Java_quorvex_util_w32_WinAPIImpl_findWindow(JNIEnv* env, jobject,
                                                                  jstring className,
                                                                  jstring title) {
  return NativeFrame([&] {
    // A null class name or title reads as the empty text, which FindWindow receives as it is.
    const std::string classText = ReadJavaString(env, className);
    const std::string titleText = ReadJavaString(env, title);
    return XWindows().FindWindow(classText, titleText);
  });
}

JNIEXPORT jint JNICALL Java_quorvex_util_w32_WinAPIImpl_findWindowEx(JNIEnv* env, jobject,
                                                                    jint parent,
                                                                    jint childAfter,
                                                                    jstring className,
                                                                    jstring title) {
  return NativeFrame([&] {
    // Both texts are read before the helper runs, so an unreadable one gives 99 and no window
    // search.
    const std::string classText = ReadJavaString(env, className);
    const std::string titleText = ReadJavaString(env, title);
    // parent and childAfter are passed unchanged.
    return XWindows().FindWindowEx(parent, childAfter, classText, titleText);
  });
}

}  // extern "C"
