#!/usr/bin/env python3
"""Writes gl_entries.h and gl_entries.cpp, the demo's OpenGL and GLU entry points, from the
system's GL/gl.h, GL/glext.h and GL/glu.h. Run it again only to follow a change of those headers:
    python3 demo/modules/gl_entries.py /usr/include/GL demo/modules
"""
import re
import sys

# Extension groups by vendor suffix, in loading order.
SUFFIXES = ["3DFX", "APPLE", "ARB", "ATI", "EXT", "HP", "IBM", "INGR", "INTEL", "MESA", "NV", "PGI",
            "SGIS", "SGIX", "SGI", "SUNX", "SUN", "WIN"]
# The second ARB group: attribute locations of ARB_vertex_shader, ARB_shader_objects and
# ARB_occlusion_query.
SECOND_ARB = [("GL_ARB_vertex_shader", ["glBindAttribLocationARB", "glGetActiveAttribARB",
                                        "glGetAttribLocationARB"]),
              ("GL_ARB_shader_objects", None), ("GL_ARB_occlusion_query", None)]
GLU = ("gluLookAt gluOrtho2D gluPerspective gluPickMatrix gluProject gluUnProject gluErrorString "
       "gluScaleImage gluBuild1DMipmaps gluBuild2DMipmaps gluNewQuadric gluDeleteQuadric "
       "gluQuadricDrawStyle gluQuadricOrientation gluQuadricNormals gluQuadricTexture "
       "gluQuadricCallback gluCylinder gluSphere gluDisk gluPartialDisk gluNewNurbsRenderer "
       "gluDeleteNurbsRenderer gluLoadSamplingMatrices gluNurbsProperty gluGetNurbsProperty "
       "gluBeginCurve gluEndCurve gluNurbsCurve gluBeginSurface gluEndSurface gluNurbsSurface "
       "gluBeginTrim gluEndTrim gluPwlCurve gluNurbsCallback gluNewTess gluTessCallback "
       "gluDeleteTess gluBeginPolygon gluEndPolygon gluNextContour gluTessVertex gluGetString").split()

def strip_comments(text):
    return re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.S)


def clean(text):
    text = re.sub(r"GLAPIENTRYP|APIENTRYP", "*", text)
    text = re.sub(r"\b(?:GLAPIENTRY|APIENTRY)\b", "", text)
    return " ".join(text.split())


def scan(path):
    """Prototypes (name, result, arguments, section, line) and #defines of one header."""
    text = strip_comments(open(path).read())
    lines = text.split("\n")
    protos, defines, guards = [], [], set()
    section, pending = None, None
    statement, start = "", 0
    for number, line in enumerate(lines, 1):
        s = line.strip()
        if s.startswith("#"):
            m = re.match(r"#\s*ifndef\s+(GLU?_\w+)$", s)
            if m:
                pending = m.group(1)
                continue
            m = re.match(r"#\s*define\s+(GLU?_\w+)\s+(.+)$", s)
            if m:
                name, value = m.group(1), m.group(2).strip()
                if name == pending and value == "1":
                    section = name
                    guards.add(name)
                elif not re.match(r"GLU_(VERSION|EXT)_", name):
                    defines.append((name, value))
            pending = None
            continue
        if not s:
            continue
        if not statement:
            start = number
        statement += " " + s
        if ";" in s:
            m = re.match(r"\s*GLAPI\s+(.+?)\s*(?:GLAPIENTRY|APIENTRY)\s+(glu?\w+)\s*\((.*)\)\s*;", statement)
            if m:
                protos.append((m.group(2), clean(m.group(1)), clean(m.group(3)), section, start))
            statement = ""
    # Sections close at their "#endif /* NAME */"; find them in the raw text.
    raw = open(path).read().split("\n")
    ends = {}
    for number, line in enumerate(raw, 1):
        m = re.match(r"#endif\s*/\*\s*(GL_\w+)\s*\*/", line.strip())
        if m:
            ends.setdefault(m.group(1), number)
    protos = [(n, r, a, sec if sec and start <= ends.get(sec, 10**9) else None, start)
              for (n, r, a, sec, start) in protos]
    return protos, defines, guards, raw


def typedefs(raw, skip_apple=True):
    out, apple = [], False
    text = "\n".join(raw)
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    for line in text.split("\n"):
        s = line.strip()
        if s.startswith("#ifdef __APPLE__"):
            apple = True
            continue
        if apple and (s.startswith("#else") or s.startswith("#endif")):
            apple = False
            continue
        if apple:
            continue
        if (s.startswith("typedef") and "PFN" not in s) or re.match(r"struct \w+;$", s):
            out.append(clean(s))
    return out


def main(include_dir, out_dir):
    gl, gl_defines, gl_guards, gl_raw = scan(include_dir + "/gl.h")
    ext, ext_defines, ext_guards, ext_raw = scan(include_dir + "/glext.h")
    glu, glu_defines, _, glu_raw = scan(include_dir + "/glu.h")
    by_name = {}
    for p in gl + ext + glu:
        by_name.setdefault(p[0], p)

    marker = next(i for i, l in enumerate(gl_raw, 1) if re.match(r"\s*\*\s*OpenGL 1\.2\s*$", l))
    core = [sorted({p[0] for p in gl if p[4] < marker})]
    imaging = [p[0] for p in ext if p[3] == "GL_ARB_imaging" and not p[0].endswith("ARB")]
    core.append(imaging + [p[0] for p in ext if p[3] == "GL_VERSION_1_2"])
    core.append([p[0] for p in ext if p[3] == "GL_VERSION_1_3"])
    core.append([p[0] for p in ext if p[3] == "GL_VERSION_1_4"])
    seen, core_names = set(), []
    for group in core:
        for name in group:
            if name not in seen:
                seen.add(name)
                core_names.append(name)

    second = []
    for section, names in SECOND_ARB:
        second += names if names else [p[0] for p in ext if p[3] == section]
    ext_names = []
    for suffix in SUFFIXES:
        for p in gl + ext:
            name = p[0]
            if name.endswith(suffix) and name not in seen and name not in second:
                seen.add(name)
                ext_names.append(name)
    for name in second:
        if name not in seen:
            seen.add(name)
            ext_names.append(name)
    missing = [n for n in GLU if n not in by_name]
    if missing:
        sys.exit("glu.h lacks " + " ".join(missing))

    types = []
    for t in typedefs(gl_raw) + typedefs(ext_raw) + typedefs(glu_raw):
        if t not in types:
            types.append(t)
    defines, names = [], set()
    for name, value in gl_defines + ext_defines + glu_defines:
        if name in names or name in gl_guards or name in ext_guards or name.startswith("GL_GLEXT_"):
            continue
        names.add(name)
        defines.append((name, value))

    def decl(name, storage):
        _, result, args, _, _ = by_name[name]
        return "%s%s (*%s)(%s)" % (storage, result, name, args)

    head = ("// Generated by demo/modules/gl_entries.py from the system's GL/gl.h, GL/glext.h and GL/glu.h;\n"
            "// do not edit.\n")
    with open(out_dir + "/gl_entries.h", "w") as h:
        h.write(head)
        h.write("// The OpenGL and GLU types and constants, and one entry-point variable per function, named\n"
                "// and typed like it, null until the binding loads it and null when the library lacks it.\n"
                "// The variables live in a namespace so that their symbols never meet the library's; the\n"
                "// using-directive at the end lets callers write glBegin(...) as usual. A file that includes\n"
                "// this header must not include <GL/gl.h> or <GL/glu.h>.\n")
        h.write("#pragma once\n#include <KHR/khrplatform.h>\n\n#include <cstddef>\n#include <cstdint>\n\n")
        h.write("\n".join(types) + "\n\n")
        for name, value in defines:
            h.write("#define %s %s\n" % (name, value))
        h.write("\nnamespace demo_gl {\n\n")
        h.write("// Core functions, OpenGL 1.1 to 1.4: %d.\n" % len(core_names))
        for n in core_names:
            h.write(decl(n, "extern ") + ";\n")
        h.write("\n// Extension functions: %d.\n" % len(ext_names))
        for n in ext_names:
            h.write(decl(n, "extern ") + ";\n")
        h.write("\n// GLU: %d.\n" % len(GLU))
        for n in GLU:
            h.write(decl(n, "extern ") + ";\n")
        h.write("\n}  // namespace demo_gl\n\nusing namespace demo_gl;\n\n")
        h.write("// A name and the variable it fills, in loading order.\n"
                "struct gl_entry_t {\n    const char* name;\n    void* variable;\n};\n")
        for table in ("gl_core_entries", "gl_extension_entries", "glu_entries"):
            h.write("extern const gl_entry_t %s[];\n" % table)
        h.write("extern const int32_t gl_core_entry_count;\nextern const int32_t gl_extension_entry_count;\n"
                "extern const int32_t glu_entry_count;\n")
    with open(out_dir + "/gl_entries.cpp", "w") as c:
        c.write(head + '#include "demo/modules/gl_entries.h"\n\nnamespace demo_gl {\n\n')
        for n in core_names + ext_names + GLU:
            c.write(decl(n, "") + " = nullptr;\n")
        c.write("\n}  // namespace demo_gl\n")
        for table, group in (("gl_core_entries", core_names), ("gl_extension_entries", ext_names),
                             ("glu_entries", GLU)):
            c.write("\nconst gl_entry_t %s[] = {\n" % table)
            for n in group:
                c.write('    {"%s", &demo_gl::%s},\n' % (n, n))
            c.write("};\n")
        c.write("\nconst int32_t gl_core_entry_count = %d;\nconst int32_t gl_extension_entry_count = %d;\n"
                "const int32_t glu_entry_count = %d;\n" % (len(core_names), len(ext_names), len(GLU)))
    print("core %d, extension %d, glu %d" % (len(core_names), len(ext_names), len(GLU)))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "/usr/include/GL",
         sys.argv[2] if len(sys.argv) > 2 else "demo/modules")
