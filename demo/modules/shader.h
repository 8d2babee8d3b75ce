// Builds a GLSL program from a vertex-shader file and a fragment-shader file read through the
// file layer, with the ARB shader-object entry points; each failed step is logged and the rest
// still runs. Main thread, with the demo window's context current.
#pragma once
#include "demo/modules/gl.h"
#include "demo/modules/shortstr.h"

// A source longer than 65535 bytes, or one that cannot be read, is refused: its shader gets an
// empty text (and so fails to compile).
void load_shader_program(GLhandleARB& vertex_shader, GLhandleARB& fragment_shader, GLhandleARB& program,
                         const short_string& vertex_file, const short_string& fragment_file);
