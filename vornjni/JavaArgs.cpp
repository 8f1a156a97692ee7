/*
 * Implements the argument helpers the header declares, checking each JNI call that can leave a
 * Java exception right after it and throwing TJavaPending, so the native's frame returns without
 * another JNI call. RequireLength raises the Java IllegalArgumentException before throwing
 * ERefusedArgument, so Java sees the exception while the frame logs the refusal and gives 99.
 * ReadJavaStrings frees each element's local reference as soon as it is read, so a long array does
 * not fill the local frame.
 */
#include "vornjni/JavaArgs.h"

namespace vorn::bridge {

std::string ReadJavaString(JNIEnv* env, jstring text) {
  if (!text) return {};
  // The characters are copied into the std::string and released at once; modified UTF-8 never
  // holds a zero byte, so the copy takes the whole text.
  const char* chars = env->GetStringUTFChars(text, nullptr);
  if (!chars) throw TJavaStringUnreadable{};
  std::string result(chars);
  env->ReleaseStringUTFChars(text, chars);
  return result;
}

std::vector<std::string> ReadJavaStrings(JNIEnv* env, jobjectArray array) {
  std::vector<std::string> texts;
  const jsize count = env->GetArrayLength(array);
  texts.reserve(static_cast<std::size_t>(count));
  for (jsize i = 0; i < count; ++i) {
    auto element = static_cast<jstring>(env->GetObjectArrayElement(array, i));
    // Checked before reading the element, so no JNI call follows a pending exception; a null
    // element reads as the empty text.
    if (env->ExceptionCheck()) throw TJavaPending{};
    std::string text;
    try {
      text = ReadJavaString(env, element);
    } catch (...) {
      env->DeleteLocalRef(element);
      throw;
    }
    env->DeleteLocalRef(element);
    texts.push_back(std::move(text));
  }
  return texts;
}

jstring NewJavaString(JNIEnv* env, const std::string& text) {
  // Each byte is widened to one UTF-16 unit as an unsigned value, so byte 0xE9 becomes the char
  // U+00E9 and no byte can be rejected by the JNI.
  std::vector<jchar> chars(text.size());
  for (std::size_t i = 0; i < text.size(); ++i)
    chars[i] = static_cast<unsigned char>(text[i]);
  return env->NewString(chars.data(), static_cast<jsize>(chars.size()));
}

void ThrowIllegalArgument(JNIEnv* env, const char* message) {
  jclass type = env->FindClass("java/lang/IllegalArgumentException");
  // With no class found, no IllegalArgumentException is raised and the exception FindClass left
  // stays pending.
  if (!type) return;  // NoClassDefFoundError pending
  env->ThrowNew(type, message);
  env->DeleteLocalRef(type);
}

bool ClearJavaException(JNIEnv* env, const char* where) {
  // Returns false and does nothing when no exception is pending; true tells the caller one was
  // cleared.
  if (!env->ExceptionCheck()) return false;
  env->ExceptionDescribe();
  env->ExceptionClear();
  LogBridgeError(std::string(" - Java exception in ") + where);
  return true;
}

void RequireLength(JNIEnv* env, jarray array, std::size_t size, const char* what) {
  // For size 8 and a 5-element array what is followed by " must hold at least 8"; a null array
  // adds " (null given)".
  if (array && static_cast<std::size_t>(env->GetArrayLength(array)) >= size) return;
  const std::string message = std::string(what) + " must hold at least " + std::to_string(size) +
                              (array ? "" : " (null given)");
  ThrowIllegalArgument(env, message.c_str());
  throw ERefusedArgument(message);
}

void ReadBytes(JNIEnv* env, jbyteArray array, void* into, std::size_t size, const char* what) {
  RequireLength(env, array, size, what);
  // RequireLength has already ensured the array holds at least size elements.
  env->GetByteArrayRegion(array, 0, static_cast<jsize>(size), static_cast<jbyte*>(into));
  if (env->ExceptionCheck()) throw TJavaPending{};
}

void WriteBytes(JNIEnv* env, jbyteArray array, const void* from, std::size_t size) {
  // Copies from index 0; a short array leaves an exception, turned into TJavaPending.
  env->SetByteArrayRegion(array, 0, static_cast<jsize>(size), static_cast<const jbyte*>(from));
  if (env->ExceptionCheck()) throw TJavaPending{};
}

void WriteInts(JNIEnv* env, jintArray array, const std::int32_t* from, std::size_t count) {
  env->SetIntArrayRegion(array, 0, static_cast<jsize>(count), from);
  if (env->ExceptionCheck()) throw TJavaPending{};
}

// Writes index 0 only, so the array must hold at least one element.
void WriteDouble(JNIEnv* env, jdoubleArray array, double value) {
  env->SetDoubleArrayRegion(array, 0, 1, &value);
  if (env->ExceptionCheck()) throw TJavaPending{};
}

void WriteBoolean(JNIEnv* env, jbooleanArray array, bool value) {
  // Any true value becomes JNI_TRUE, so Java only ever sees the two canonical values.
  const jboolean flag = value ? JNI_TRUE : JNI_FALSE;
  env->SetBooleanArrayRegion(array, 0, 1, &flag);
  if (env->ExceptionCheck()) throw TJavaPending{};
}

}  // namespace vorn::bridge
