/*
 * Reads the two shader sources into NUL-terminated buffers, compiles each into its own ARB shader
 * object, then attaches both to a new program and links it. Each step is judged by whether the
 * driver wrote an info log. A failure is only logged and the later steps still run, so the caller
 * always gets all three handles back.
 */
#include "demo/modules/shader.h"

#include <vector>

#include "demo/modules/base.h"
#include "framework/core/file.h"

using namespace demo_gl;

namespace {

// Room for a source of up to 65535 bytes plus its closing NUL.
constexpr int32_t kSourceBuffer = 65536;
constexpr int32_t kInfoLog = 2048;

// The whole file as text; "" (after a log line) when it cannot be opened or does not fit the
// buffer with its closing NUL.
std::vector<char> read_source(const short_string& name) {
    std::vector<char> text(kSourceBuffer, 0);
    SYS_File_p file = SYS_FileOpen(unit_cstr(name), 0);
    int32_t size = SYS_FileSize(unit_cstr(name));
    // The size comes from the name, not from the open file. A negative size, or one that leaves no
    // room for the NUL, refuses the file, and the zero-filled buffer then reads as an empty
    // string.
    if (!file || size < 0 || size > kSourceBuffer - 1) {
        if (file) SYS_FileClose(file);
        unit_log(" - unable to read " + name + ".");
        return text;
    }
    int32_t got = SYS_FileRead(file, text.data(), size);
    SYS_FileClose(file);
    // A failed read (a negative count) leaves an empty string; 100 bytes read put the NUL at index
    // 100.
    text[got > 0 ? got : 0] = 0;
    return text;
}

bool compile(GLhandleARB shader, const char* source, char* info) {
    glShaderSourceARB(shader, 1, &source, nullptr);
    glCompileShaderARB(shader);
    GLsizei length = 0;
    glGetInfoLogARB(shader, kInfoLog, &length, info);
    // Success means the driver wrote no log at all: any log text counts as a failure.
    return length <= 0;
}

}  // namespace

void load_shader_program(GLhandleARB& vertex_shader, GLhandleARB& fragment_shader, GLhandleARB& program,
                         const short_string& vertex_file, const short_string& fragment_file) {
    // One log buffer serves both compiles and the link, each overwriting the last.
    char* info = static_cast<char*>(unit_mem_get(kInfoLog, "pchar"));
    unit_log(" - loading " + vertex_file + " and " + fragment_file + " shader.");
    program = glCreateProgramObjectARB();
    vertex_shader = glCreateShaderObjectARB(GL_VERTEX_SHADER_ARB);
    fragment_shader = glCreateShaderObjectARB(GL_FRAGMENT_SHADER_ARB);
    std::vector<char> fragment_text = read_source(fragment_file);
    std::vector<char> vertex_text = read_source(vertex_file);

    if (!compile(vertex_shader, vertex_text.data(), info)) unit_log(" - unable to compile vertex shader.");
    if (!compile(fragment_shader, fragment_text.data(), info)) unit_log(" - unable to compile pixel shader.");
    glAttachObjectARB(program, vertex_shader);
    glAttachObjectARB(program, fragment_shader);
    // The link runs even after a failed compile, and its own log decides the message.
    glLinkProgramARB(program);
    GLsizei length = 0;
    glGetInfoLogARB(program, kInfoLog, &length, info);
    if (length > 0) unit_log(" - unable to link shader program.");
    unit_mem_free(info);
}
