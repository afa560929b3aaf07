// Shader compiling, binary loading and program linking; see gltools/QORTShader.h.
#include "gltools/QORTShader.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/QORTResourceFile.h"

namespace {

// The driver's info log; a reported length of 0 (or less) still gets a one-byte buffer.
CQORTString InfoLog(GLuint object, bool program) {
  GLint length = 0;
  if (program) {
    glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
  } else {
    glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
  }
  // The reported length counts the terminating zero, so this buffer can take the whole log.
  std::vector<char> log(size_t(length > 0 ? length : 1), '\0');
  GLsizei written = 0;
  if (program) {
    glGetProgramInfoLog(object, GLsizei(log.size()), &written, log.data());
  } else {
    glGetShaderInfoLog(object, GLsizei(log.size()), &written, log.data());
  }
  // The written count excludes the terminating zero and is clamped to 0..size-1, so the string
  // below never reaches past the buffer. With a one-byte buffer it can only be 0, which gives an
  // empty string.
  if (written < 0) written = 0;
  if (size_t(written) >= log.size()) written = GLsizei(log.size() - 1);
  return CQORTString(log.data(), CQORTString::size_type(written));
}

}  // namespace

// Returns 0 on success and 1 on failure. On failure the shader object is deleted, so the name left
// in *shader must not be used.
int QORTCompileShaderSource(const char* source, GLenum type, GLuint* shader, CQORTString* error,
                            const char* const* defines, unsigned int defineCount) {
  CQORTString text;
  for (unsigned int i = 0; defines && i < defineCount; ++i) {
    text += "#define ";
    text += defines[i];
    text += "\n";
  }
  text += source ? source : "";

  *shader = glCreateShader(type);
  const char* one = text.c_str();
  // The null length array makes GL read up to the terminating zero. GL copies the text during the
  // call, so it may die with this function.
  glShaderSource(*shader, 1, &one, nullptr);
  glCompileShader(*shader);

  GLint compiled = GL_FALSE;
  glGetShaderiv(*shader, GL_COMPILE_STATUS, &compiled);
  if (compiled) return 0;

  // The log has to be fetched before the delete below, as it belongs to the shader object.
  CQORTString message("Failed to compile shader: ");
  message += InfoLog(*shader, false);
  message += "\n";
  if (error) *error = message;
  glDeleteShader(*shader);
  return 1;
}

int QORTLoadShaderBinary(const void* binary, size_t size, GLenum type, GLenum format,
                         GLuint* shader, CQORTString* error) {
  *shader = glCreateShader(type);
  // The driver lists the binary formats it takes. With none listed, or without the wanted one,
  // glShaderBinary is not tried at all.
  GLint count = 0;
  glGetIntegerv(GL_NUM_SHADER_BINARY_FORMATS, &count);
  bool supported = false;
  if (count > 0) {
    std::vector<GLint> formats(size_t(count), 0);
    glGetIntegerv(GL_SHADER_BINARY_FORMATS, formats.data());
    for (GLint f : formats) supported = supported || GLenum(f) == format;
  }
  if (supported) {
    // A binary has no compile step and no compile status to query here; the GL error flag alone
    // tells whether it was accepted.
    glShaderBinary(1, shader, format, binary, GLsizei(size));
    if (glGetError() == GL_NO_ERROR) return 0;
  }
  if (error) *error = "Failed to load binary shader\n";
  glDeleteShader(*shader);
  return 1;
}

// Tries the binary first and falls back to the source. The return value decides, not the error
// text: when the binary fails and the source then compiles, the result is 0 but the binary's
// message is still in error.
int QORTLoadShaderFile(const char* binaryFile, const char* sourceFile, GLenum type, GLenum format,
                       GLuint* shader, CQORTString* error, const char* const* defines,
                       unsigned int defineCount) {
  CQORTString local;
  CQORTString& reason = error ? *error : local;
  reason = "";
  // Defines only act on source text, so asking for some skips the binary.
  if (format != 0 && binaryFile && defineCount == 0) {
    CQORTResourceFile file(binaryFile);
    if (file.IsLoaded() &&
        QORTLoadShaderBinary(file.Bytes(), file.ByteSize(), type, format, shader, &reason) == 0) {
      return 0;
    }
    reason += "Failed to open shader ";
    reason += binaryFile;
    reason += "\n";
  }
  CQORTResourceFile file(sourceFile ? sourceFile : "");
  if (sourceFile && file.IsLoaded()) {
    // A text read from disk ends in a zero byte; a borrowed memory file need not, so copy it
    // into a string to have one.
    const CQORTString text(file.Text(), file.ByteSize());
    // A compile failure assigns its message and so replaces what the binary attempt left in
    // reason, while the unopened-file case below appends to it.
    return QORTCompileShaderSource(text.c_str(), type, shader, &reason, defines, defineCount);
  }
  reason += "Failed to open shader ";
  reason += sourceFile ? sourceFile : "(null)";
  reason += "\n";
  return 1;
}

int QORTLinkProgram(GLuint* program, GLuint vertexShader, GLuint fragmentShader,
                    const char* const* attributes, unsigned int attributeCount, CQORTString* error) {
  *program = glCreateProgram();
  glAttachShader(*program, fragmentShader);
  glAttachShader(*program, vertexShader);
  // Attribute i in the list gets location i. Bindings only take effect at the next link, so they
  // must come before glLinkProgram.
  for (unsigned int i = 0; attributes && i < attributeCount; ++i) {
    glBindAttribLocation(*program, i, attributes[i]);
  }
  glLinkProgram(*program);
  GLint linked = GL_FALSE;
  glGetProgramiv(*program, GL_LINK_STATUS, &linked);
  if (linked) {
    // Success also makes the program current, so the caller's previous program is no longer in
    // use.
    glUseProgram(*program);
    return 0;
  }
  CQORTString message("Failed to link: ");
  message += InfoLog(*program, true);
  message += "\n";
  if (error) *error = message;
  return 1;
}
