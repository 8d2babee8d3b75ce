/*
 * Checks the scene file saver and loader, the configuration reader and writer, the text export and
 * the project load, each run through vxtest::run_child so that a runtime error that ends the
 * program can be checked by its exit code, its captured output and the files left in the child's
 * folder. Sample builds one scene that the round-trip tests save and load back, while byte strings
 * built with chunk, i32chunk and one_object show where the loader finds chunks, what it drops and
 * where it stops. Further tests cover non-regular files, failed opens, a file-size limit and
 * backslash paths. The rest checks the steps after loading: normals, centres, neighbour lists,
 * tangents, shadow-volume indices and buffers, with kvx_neighbours_of compared to the
 * pairwise_neighbours reference on fixed and random face lists.
 */
#include "engine/kvx_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/dsx_project.h"
#include "engine/kvx_config.h"
#include "engine/kvx_prepare.h"
#include "engine/kvx_scene_tex.h"
#include "engine/kvx_shadow.h"
#include "tests/engine/drawing.h"
#include "tests/engine/engine.h"
#include "tests/platform/check.h"
#include "tests/support/child.h"
#include "tests/support/not_a_file.h"

namespace {

using namespace engine_test;

// Compares raw bytes, so float fields match only when their bits match; both pointers must have n
// readable bytes, and n of 0 always gives true.
bool same_bytes(const void* a, const void* b, size_t n) { return std::memcmp(a, b, n) == 0; }

// A scene with every kind of chunk: two materials, a textured object with every array and key
// track, an object with nothing but a face, camera tracks and two lit lights.
struct Sample {
    // The constructor points scene.materials and scene.objects at these arrays and points the
    // objects at the vectors below, so scene is only usable while this Sample lives.
    _KVX_MATERIAL materials[2]{};
    _KVX_OBJECT objects[2]{};
    // Four corners of a unit square; the round trip compares 48 bytes, 12 per vertex.
    std::vector<_KVX_VECTOR> vertices{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    std::vector<_KVX_FACE> faces{{0, 1, 2}, {2, 1, 3}};
    // Edge k of a face runs from corner k to corner k+1, and -1 means no neighbour: face 0's edge
    // 1 (1,2) is face 1's edge 0 (2,1), which gives {-1, 1, -1} and {0, -1, -1}.
    std::vector<_KVX_FACE> neighbours{{-1, 1, -1}, {0, -1, -1}};
    std::vector<_KVX_RGB> colors{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
    std::vector<_KVX_TEXTCOORD> uvs{{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    std::vector<_KVX_VECTOR> normals{{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    std::vector<uint16_t> strip{0, 1, 2, 3};
    // One two-key track shared by the position and scale keys, both camera tracks and light 0; the
    // checks compare 32 bytes, 16 per key.
    std::vector<_KVX_KEYVECTOR> keys{{0, 1, 2, 3}, {500, 4, 5, 6}};
    // A single rotation key; the check compares its 20 bytes.
    std::vector<_KVX_KEYQUAT> quats{{0, 0, 0, 0, 1}};
    // The only face of objects[1], which has no colours, texture coordinates, normals or
    // neighbours.
    std::vector<_KVX_FACE> lone_face{{0, 1, 2}};
    _KVX_SCENE scene{};

    // Sets a distinct value in each field the round trip reads back, so a field that is lost or
    // swapped shows up as a failed check.
    Sample() {
        scene.name = "Sample";
        scene.spare = 77;
        scene.fov = 0.75f;
        scene.near = 0.5f;
        scene.far = 900;
        scene.cull_distance = 300;
        scene.brightness = 1.5f;
        scene.material_count = 2;
        scene.materials = materials;
        materials[0].name = "Glass";
        materials[0].texture_name = "glass.jpg";
        materials[0].textured = 1;
        materials[0].transparency = 0.25f;
        materials[0].filter = 3;
        materials[0].shine = 40;
        materials[0].blend = 2;
        materials[0].depth_func = 1;
        // Written as 32 but read back as 24, as checked after the load.
        materials[0].texture_bpp = 32;
        materials[0].diffuse = {0.5f, 0.25f, 1};
        materials[0].env_color = {1, 2, 3};
        materials[0].env_alpha_blend = 1;
        materials[1].name = "Plain";
        scene.object_count = 2;
        scene.objects = objects;
        _KVX_OBJECT& o = objects[0];
        o.name = "Box";
        o.vertex_count = 4;
        o.face_count = 2;
        o.has_colors = o.has_uvs = o.has_normals = 1;
        o.visible = 1;
        o.passno = 3;
        o.strip_count = 4;
        o.pos_key_count = 2;
        o.rot_key_count = 1;
        o.scale_key_count = 2;
        // A single non-zero matrix cell shows whether the matrix is stored at all.
        o.matrix.m[3][2] = 9;
        o.fog_color = {1, 2, 3, 4};
        o.particle.texture_name = "spark.tga";
        o.particle.new_per_frame = 12;
        o.particle.spread = {1, 2, 3};
        o.vertices = vertices.data();
        o.faces = faces.data();
        // The welded faces share storage with the render faces, so the loaded copy must equal
        // s.faces byte for byte.
        o.welded_faces = faces.data();
        o.neighbours = neighbours.data();
        o.colors = colors.data();
        o.uvs = uvs.data();
        o.normals = normals.data();
        o.strip = strip.data();
        o.pos_keys = keys.data();
        o.rot_keys = quats.data();
        o.scale_keys = keys.data();
        objects[1].name = "Lone";
        objects[1].material = 1;
        objects[1].vertex_count = 3;
        objects[1].face_count = 1;
        objects[1].vertices = vertices.data();
        // objects[1] has no neighbour list, so the saver has to produce one for it.
        objects[1].faces = objects[1].welded_faces = lone_face.data();
        scene.cam_pos_key_count = scene.cam_target_key_count = 2;
        scene.cam_pos_keys = scene.cam_target_keys = keys.data();
        scene.lights[0].name = "Sun";
        scene.lights[0].enabled = 1;
        scene.lights[0].position = {-10.5f, 2, 300.25f};
        scene.lights[0].key_count = 2;
        scene.lights[0].keys = keys.data();
        // Light 5 is left disabled and has no key track; after loading, its keys must stay null.
        scene.lights[5].name = "Moon";
        scene.lights[5].specular = {0.1f, 0.2f, 0.3f};
    }
};

TEST(SceneFile, SavedSceneLoadsBackWhatWasWritten) {
    auto r = vxtest::run_child([] {
        start_engine();
        Sample s;
        kvx_scene_save(s.scene, "sample.kvx");
        _KVX_SCENE in;
        // Every byte starts as the same non-zero pattern, so a field the loader never writes
        // cannot pass as zero.
        std::memset(static_cast<void*>(&in), 0xA5, sizeof in);
        kvx_scene_load(in, "sample.kvx");
        CHILD_CHECK(in.name == "Sample" && in.spare == 77 && in.fov == 0.75f && in.near == 0.5f &&
                    in.far == 900);
        CHILD_CHECK(in.cull_distance == 300 && in.brightness == 1.5f);
        // Sample sets no version, so 1.2 comes from the saver.
        CHILD_CHECK(in.version_major == 1 && in.version_minor == 2);
        // 12 + 2 x 22 + (33 + 1 + 1 + 2 + 3) + 33 + 2 + 8 x 7 + 1
        CHILD_CHECK(in.saved_chunks == 12 + 44 + 40 + 33 + 2 + 56 + 1);
        CHILD_CHECK(in.material_count == 2 && in.object_count == 2);
        const _KVX_MATERIAL& m = in.materials[0];
        CHILD_CHECK(m.name == "Glass" && m.texture_name == "glass.jpg" && m.textured == 1 &&
                    m.transparency == 0.25f);
        CHILD_CHECK(m.filter == 3 && m.shine == 40 && m.blend == 2 && m.depth_func == 1 &&
                    m.env_alpha_blend == 1);
        CHILD_CHECK(m.diffuse.g == 0.25f && m.env_color.b == 3);
        CHILD_CHECK(m.texture_bpp == 24);  // reset by the preparation
        CHILD_CHECK(in.materials[1].name == "Plain" && in.materials[1].textured == 0);
        const _KVX_OBJECT& o = in.objects[0];
        CHILD_CHECK(o.name == "Box" && o.vertex_count == 4 && o.face_count == 2 && o.passno == 3 &&
                    o.visible == 1);
        CHILD_CHECK(o.matrix.m[3][2] == 9 && o.fog_color.a == 4 && o.particle.texture_name == "spark.tga");
        CHILD_CHECK(o.particle.new_per_frame == 12 && o.particle.spread.z == 3);
        // Four vertices take 48 bytes and two faces take 24, 12 bytes each.
        CHILD_CHECK(same_bytes(o.vertices, s.vertices.data(), 48) && same_bytes(o.faces, s.faces.data(), 24));
        CHILD_CHECK(same_bytes(o.welded_faces, s.faces.data(), 24) &&
                    same_bytes(o.neighbours, s.neighbours.data(), 24));
        CHILD_CHECK(same_bytes(o.colors, s.colors.data(), 48) && same_bytes(o.uvs, s.uvs.data(), 32));
        // The strip holds four 16-bit indices, which is 8 bytes.
        CHILD_CHECK(same_bytes(o.normals, s.normals.data(), 48) && same_bytes(o.strip, s.strip.data(), 8));
        CHILD_CHECK(o.pos_key_count == 2 && same_bytes(o.pos_keys, s.keys.data(), 32));
        CHILD_CHECK(o.rot_key_count == 1 && same_bytes(o.rot_keys, s.quats.data(), 20));
        CHILD_CHECK(same_bytes(o.scale_keys, s.keys.data(), 32));
        // objects[1] was saved with has_colors left at 0, so no colour array may come back.
        CHILD_CHECK(in.objects[1].name == "Lone" && in.objects[1].material == 1 &&
                    in.objects[1].colors == nullptr);
        CHILD_CHECK(same_bytes(in.cam_pos_keys, s.keys.data(), 32) &&
                    same_bytes(in.cam_target_keys, s.keys.data(), 32));
        CHILD_CHECK(in.lights[0].name == "Sun" && in.lights[0].enabled == 1 &&
                    in.lights[0].position.z == 300.25f);
        CHILD_CHECK(in.lights[0].key_count == 2 && same_bytes(in.lights[0].keys, s.keys.data(), 32));
        CHILD_CHECK(in.lights[5].name == "Moon" && in.lights[5].specular.b == 0.3f &&
                    in.lights[5].keys == nullptr);
        // Labels of the tracked arrays: scene name, object name, suffix.
        auto* header = reinterpret_cast<const SYS_MemHeader_t*>(reinterpret_cast<const char*>(o.vertices) -
                                                                sizeof(SYS_MemHeader_t));
        // The tracked allocation header sits just before the array's first byte, so stepping back
        // sizeof(SYS_MemHeader_t) from vertices reaches its label, which the parent compares.
        std::printf("%s\n", header->label);
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out, "[units:0] Sample Box vertex vec\n");
    // Only the load line appears; a corruption message would mean some saved chunk did not read
    // back at its stated size.
    EXPECT_EQ(r.file("debug.log"), "[kvx] load: sample.kvx\n");
    // The first chunk: "ZQ", int32, id 0x57, one element of 4 bytes, plain, item 0.
    std::string file = r.file("sample.kvx");
    // The prefix checked next is 20 bytes; the ASSERT ends the test here if the save wrote less.
    ASSERT_GE(file.size(), 24u);
    EXPECT_EQ(file.substr(0, 20), std::string("ZQ\x03\x57") + le32(1) + le32(4) + le32(0) + le32(0));
}

// An object saved without neighbour or welded-face lists: the file carries its faces as the
// welded faces and the neighbours they give, so that it loads back with the same silhouettes.
TEST(SceneFile, SaverWritesComputedListsForMissingOnes) {
    // The welded-face list becomes the faces, and the neighbours come from them; objects[1]'s
    // single face shares no edge, so every entry is -1.
    auto r = vxtest::run_child([] {
        start_engine();
        Sample s;
        s.objects[0].welded_faces = nullptr;
        s.objects[0].neighbours = nullptr;
        s.objects[1].neighbours = nullptr;
        kvx_scene_save(s.scene, "lists.kvx");
        _KVX_SCENE in;
        kvx_scene_load(in, "lists.kvx");
        const _KVX_OBJECT& o = in.objects[0];
        CHILD_CHECK(same_bytes(o.welded_faces, s.faces.data(), 24));
        CHILD_CHECK(same_bytes(o.neighbours, s.neighbours.data(), 24));
        const _KVX_FACE none{-1, -1, -1};
        CHILD_CHECK(same_bytes(in.objects[1].neighbours, &none, 12));
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

// One hand-made file, with the log, exit code and output prefix expected once it is loaded.
struct FixtureCase {
    const char* what;
    std::string file;
    const char* log;  // the log after "[kvx] load: f.kvx\n"
    // 0 when the load returns; 100 when the loader stops the program.
    int exit_code;
    const char* out;  // standard output with the address cut off
};

// Hand-made files: where the loader finds chunks, what it drops, and where it stops.
TEST(SceneFile, HandMadeFiles) {
    // A 256-byte name chunk of "S"; outputs that start with "S" show it was found. Four junk bytes
    // keep the 4-byte alignment, so the next chunk is still found, while two junk bytes shift the
    // name to offset 2, where it is never read and the name stays empty.
    const std::string name = chunk(8, 0x03, 1, str256("S"));
    // Three vertices of one triangle, nine floats.
    const std::string tri = vectors({0, 0, 0, 1, 0, 0, 0, 1, 0});
    FixtureCase cases[] = {
        {"byte chunk then the next", chunk(1, 0x01, 1, "\x02") + name, "", 0, "S 2 0\n"},
        {"four junk bytes skipped", name + "abcd" + chunk(1, 0x02, 1, "\x07"), "", 0, "S 0 7\n"},
        {"a chunk off the 4-byte grid is junk", "ab" + name + "cd", "", 0, " 0 0\n"},
        {"size mismatch logs once and lands", chunk(1, 0x01, 2, "\x05"), "Chunk size corruption !\n", 0,
         " 5 0\n"},
        {"unknown type: mismatch, still lands", chunk(40, 0x01, 1, "\x05"), "Chunk size corruption !\n", 0,
         " 5 0\n"},
        {"packed data consumed, no effect", chunk(1, 0x01, 1, "xyz", 0, 1, 3) + chunk(1, 0x02, 1, "\x06"), "",
         0, " 0 6\n"},
        {"unknown id dropped", chunk(3, 0x55, 1, le32(9)) + chunk(1, 0x02, 1, "\x06"), "", 0, " 0 6\n"},
        {"copy longer than its field is cut", chunk(1, 0x01, 1, "\x03\x09"), "Chunk size corruption !\n", 0,
         " 3 0\n"},
        {"material before its array dropped", chunk(8, 0x0c, 1, str256("M")), "", 0, " 0 0\n"},
        {"material count out of range dropped", i32chunk(0x05, 5002) + chunk(8, 0x0c, 1, str256("M")), "", 0,
         " 0 0\n"},
        {"zero-length chunks copy nothing",
         chunk(1, 0x01, 0, "") + chunk(3, 0x05, 0, "") + chunk(6, 0x46, 0, "") + chunk(1, 0x02, 1, "\x04"),
         "", 0, " 0 4\n"},
        {"empty file", "", "", 100, "Runtime error 100"},
        {"ends inside a chunk", name.substr(0, 100), "", 100, "Runtime error 100"},
        {"ends inside a group", name + "ab", "", 100, "Runtime error 100"},
        {"size beyond the end", chunk(6, 0x33, 1000000, "", 0, 12000000), "", 100, "Runtime error 100"},
        {"negative size", chunk(6, 0x33, 1, "", 0, -12), "Chunk size corruption !\n", 100,
         "Runtime error 100"},
        {"face index beyond the vertices", one_object(2, tri, 3, faces({0, 1, 3}), 1), "", 100,
         "Runtime error 100"},
        {"fewer vertices than counted", one_object(2, tri, 4, faces({0, 1, 2}), 1),
         "Chunk size corruption !\n", 100, "Runtime error 100"},
        {"fewer welded faces than counted",
         one_object(2, tri, 3, faces({0, 1, 2, 0, 2, 1}), 2) + chunk(9, 0x63, 1, faces({0, 1, 2})) +
             chunk(9, 0x56, 2, faces({-1, -1, -1, -1, -1, -1})),
         "", 100, "Runtime error 100"},
        {"neighbour beyond the faces",
         one_object(2, tri, 3, faces({0, 1, 2}), 1) + chunk(9, 0x56, 1, faces({-1, 1, -1}), 0), "", 100,
         "Runtime error 100"},
    };
    // Each case runs in its own child, so a case that stops with error 100 does not end the
    // others.
    for (const FixtureCase& c : cases) {
        auto r = vxtest::run_child([&] {
            start_engine();
            vxtest::write_file("f.kvx", c.file);
            _KVX_SCENE s;
            kvx_scene_load(s, "f.kvx");
            // Prints the name and both version numbers; in the cases that stop, the runtime error
            // message is printed instead.
            std::printf("%.*s %d %d\n", s.name.size(), s.name.chars, s.version_major, s.version_minor);
            return 0;
        });
        EXPECT_EQ(r.exit_code, c.exit_code) << c.what;
        // Only the first strlen(c.out) characters are compared, so the varying text after "Runtime
        // error 100" is ignored.
        EXPECT_EQ(r.out.substr(0, std::strlen(c.out)), c.out) << c.what << ": " << r.out;
        // The log must equal the load line plus the case's text exactly, which is how "logs once"
        // is checked.
        EXPECT_EQ(r.file("debug.log"), std::string("[kvx] load: f.kvx\n") + c.log) << c.what;
    }
}

// The engine's own files are plain files: one that cannot be opened is logged, then the first
// read stops the program with the input/output number of the open's system error.
TEST(EngineFiles, FailedOpenLogsThenStopsWithItsSystemError) {
    // Each case pairs a reader with a name, the exact log expected and the exit code, which is the
    // number of the system error from the failed open.
    struct Case {
        const char* name;
        void (*read)(const char* name);
        const char* log;
        int exit_code;
    } cases[] = {
        {"nothing.kvx",
         [](const char* name) {
             _KVX_SCENE s;
             kvx_scene_load(s, name);
         },
         "[kvx] load: nothing.kvx\nFile (nothing.kvx) not found.\n", 2},
        {"none.cfg",
         [](const char* name) {
             _KVX_SCENE s{};
             kvx_config_read(s, name);
         },
         "Config file (none.cfg) not found.\n", 2},
        {"no\\such\\folder.cfg",
         [](const char* name) {
             _KVX_SCENE s{};
             kvx_config_read(s, name);
         },
         "Config file (no\\such\\folder.cfg) not found.\n", 2},
        {"plain.txt/inside.kvx",
         [](const char* name) {
             _KVX_SCENE s;
             kvx_scene_load(s, name);
         },
         "[kvx] load: plain.txt/inside.kvx\nFile (plain.txt/inside.kvx) not found.\n", 3},
    };
    for (const Case& c : cases) {
        auto r = vxtest::run_child([&] {
            start_engine();
            // Written in every child so that the fourth name crosses a regular file.
            vxtest::write_file("plain.txt", "x");
            c.read(c.name);
            return 0;
        });
        EXPECT_EQ(r.exit_code, c.exit_code) << c.name;
        // "Runtime error " is 14 characters, so with a one-digit code and its trailing space the
        // prefix is 16.
        EXPECT_EQ(r.out.substr(0, 16), "Runtime error " + std::to_string(c.exit_code) + " ") << c.name;
        // The configuration reader logs only its own "not found" line, while the scene loader logs
        // its load line first.
        EXPECT_EQ(r.file("debug.log"), c.log);
    }
}

// Stored names separate folders with backslashes: the scene file, its save, the configuration
// text both ways and the text export all take them as slashes.
TEST(EngineFiles, BackslashesSeparateFolders) {
    auto r = vxtest::run_child([] {
        start_engine();
        // The saves below target "sub" with a backslash, and the parent looks for the results
        // under sub/.
        mkdir("sub", 0755);
        Sample s;
        kvx_scene_save(s.scene, "sub\\s.kvx");
        _KVX_SCENE in;
        kvx_scene_load(in, "sub\\s.kvx");
        CHILD_CHECK(in.name == "Sample");
        kvx_config_write(in, "sub\\w.cfg");
        // Written with a slash, then read with a backslash, to check that both name the same file.
        vxtest::write_file("sub/c.cfg", "camerafov=0.5\n");
        kvx_config_read(in, "sub\\c.cfg");
        CHILD_CHECK(in.fov == 0.5f);
        // The export prefix produces sub/out.v, which begins with the first object's name, "Box".
        kvx_scene_export_text(in, "sub\\out.");
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.file("sub/s.kvx"), "");
    EXPECT_EQ(r.file("sub/w.cfg").substr(0, 21), "# Korvex config file\n");
    EXPECT_EQ(r.file("sub/out.v").substr(0, 4), "Box\n");
}

// A way the engine opens one file of its own, run in a started engine in the current folder.
struct FileRoute {
    const char* what;
    const char* name;  // the file the route opens
    // Opens the name relative to the current folder, which the caller sets.
    void (*run)();
};

// The ways that write.
const FileRoute kWriteRoutes[] = {
    {"scene save", "f.kvx",
     [] {
         Sample s;
         kvx_scene_save(s.scene, "f.kvx");
     }},
    {"configuration write", "f.cfg",
     [] {
         Sample s;
         kvx_config_write(s.scene, "f.cfg");
     }},
    {"text export", "out.v",
     [] {
         Sample s;
         kvx_scene_export_text(s.scene, "out.");
     }},
};

// Every file of the engine's own, read or written, where a FIFO (held by another process or
// not), a folder, a device or a socket lies at the name: the program never waits on it, stops at
// once with the input/output error of a folder, and leaves what lies there as it is.
TEST(EngineFiles, WhatIsNoRegularFileStopsAtOnceAndStays) {
    // The read routes come first, then the write routes are appended, so every file kind meets
    // every kind of non-regular file.
    std::vector<FileRoute> routes = {
        {"scene load", "f.kvx",
         [] {
             _KVX_SCENE s;
             kvx_scene_load(s, "f.kvx");
         }},
        {"configuration read", "f.cfg",
         [] {
             _KVX_SCENE s{};
             kvx_config_read(s, "f.cfg");
         }},
        {"project load", "f.dsx",
         [] {
             DSX_Project project{};
             dsx_project_load(&project, "f.dsx");
         }},
    };
    routes.insert(routes.end(), std::begin(kWriteRoutes), std::end(kWriteRoutes));
    for (const FileRoute& route : routes)
        for (vxtest::NotAFile kind : vxtest::kEveryNotAFile) {
            SCOPED_TRACE(::testing::Message() << route.what << ", " << vxtest::name_of(kind));
            // The child moves into the folder where the object was made, so the route's relative
            // name lands on it; 90 marks a failed chdir.
            auto run = vxtest::run_with_not_a_file(route.name, kind, [&](const std::string& dir) {
                if (chdir(dir.c_str()) != 0) return 90;
                start_engine();
                route.run();
                return 0;
            });
            // Kinds for which run.made is false are skipped without checks.
            if (!run.made) continue;
            const vxtest::ChildResult& r = run.child;
            // Every kind must give 3, the error of a folder, and must not block until a kill.
            EXPECT_EQ(r.exit_code, 3) << "128 + 9 means it waited: " << r.out;
            EXPECT_EQ(r.out.substr(0, 16), "Runtime error 3 ");
            // Whatever lay at the name must still be of the same type afterwards.
            EXPECT_EQ(run.left, vxtest::type_of(kind));
        }
}

// A save that cannot be written whole (no room past 100 bytes, SIGXFSZ ignored) stops the
// program and leaves the old file and no temporary file; one that fits replaces the file.
TEST(EngineFiles, AFailedWriteKeepsTheOldFile) {
    for (const FileRoute& route : kWriteRoutes) {
        SCOPED_TRACE(route.what);
        auto r = vxtest::run_child([&] {
            start_engine();
            vxtest::write_file(route.name, "old");
            // With SIGXFSZ ignored, a write past the limit fails with an error the engine can
            // report, and does not end the process by signal.
            std::signal(SIGXFSZ, SIG_IGN);
            // Each route writes more than 100 bytes, so every one of these saves fails partway.
            rlimit limit{100, 100};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 90;
            route.run();
            return 0;
        });
        // 101 is the exit for a failed write, distinct from the open errors 2 and 3.
        EXPECT_EQ(r.exit_code, 101) << r.out;
        EXPECT_EQ(r.out.substr(0, 18), "Runtime error 101 ");
        EXPECT_EQ(r.file(route.name), "old");
        std::string listing =
            vxtest::run_command("ls -A '" + r.dir + "' | grep -v -x -e .stdout -e debug.log").out;
        EXPECT_EQ(listing, std::string(route.name) + "\n");  // no temporary file left
    }
}

TEST(SceneFile, SaveIntoAFolderThatDoesNotExistStops) {
    auto r = vxtest::run_child([] {
        start_engine();
        Sample s;
        kvx_scene_save(s.scene, "no/such/folder/f.kvx");
        return 0;
    });
    // Same code as a read of a missing file: the open fails before anything is written.
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out.substr(0, 15), "Runtime error 2");
}

// The steps after the chunk loop, on hand-made files.
TEST(ScenePreparation, NormalsCentresNeighboursAndBuffers) {
    auto r = vxtest::run_child([] {
        start_engine();
        // Two triangles (0, 1, 2) and (2, 1, 3) of a 1.1 file: neighbours computed.
        std::string verts = vectors({0, 0, 0, 1, 0, 0, 0, 1, 0, 2, -1, 0});
        // Version 1 with no neighbour chunk, so the loader computes neighbours.
        std::string f = one_object(1, verts, 4, faces({0, 1, 2, 2, 1, 3}), 2) + i32chunk(0x29, -4) +
                        chunk(13, 0x2a, 1, "\x01") + chunk(5, 0x36, 4, vectors({0, 0, 1, 0, 0, 1, 1, 1})) +
                        chunk(3, 0x0a, 1, le32(2)) +
                        chunk(10, 0x46, 2, le32(0) + vectors({0, 0, 0}) + le32(10) + vectors({6, 0, 0}));
        vxtest::write_file("old.kvx", f);
        _KVX_SCENE s;
        kvx_scene_load(s, "old.kvx");
        const _KVX_OBJECT& o = s.objects[0];
        // The expected (0,0,-1) is the negative of (v1-v0)x(v2-v0) = (1,0,0)x(0,1,0) = (0,0,1).
        CHILD_CHECK(o.face_normals[0].x == 0 && o.face_normals[0].y == 0 && o.face_normals[0].z == -1);
        CHILD_CHECK(o.face_normals[1].x == 0 && o.face_normals[1].y == 0 &&
                    o.face_normals[1].z == 0);  // collinear
        // The centre is the vertex mean: ((0+1+0)/3, (0+0+1)/3, 0).
        CHILD_CHECK(o.face_centres[0].x == 1.0f / 3 && o.face_centres[0].y == 1.0f / 3 &&
                    o.face_centres[0].z == 0);
        CHILD_CHECK(o.neighbours[0].i0 == -1 && o.neighbours[0].i1 == 1 && o.neighbours[0].i2 == -1);
        CHILD_CHECK(o.neighbours[1].i0 == 0 && o.neighbours[1].i1 == -1 && o.neighbours[1].i2 == -1);
        CHILD_CHECK(o.tangents[0].x == 1 && o.tangents[0].y == 0 && o.binormals[0].y == 1);
        CHILD_CHECK(s.max_passno == 0 && s.max_object_faces == 2 && s.extrusion == 1000.0f);
        // Position keys without target keys: no camera curve.
        CHILD_CHECK(s.cam_pos_ease == nullptr && s.cam_target_ease == nullptr);
        // 2 faces: 6 quads, 12 triangles.
        CHILD_CHECK(s.volume_indices[2].i0 == 4 && s.volume_indices[3].i0 == 6 &&
                    s.volume_indices[3].i2 == 4);
        std::string indices = buffers()[uint32_t(s.volume_index_vbo)];
        // Twelve triangles of 12 bytes make 144 bytes; the second triangle, bytes 12 to 23, must
        // be (2,3,0).
        CHILD_CHECK(indices.size() == 12 * 12 && indices.substr(12, 12) == faces({2, 3, 0}));
        CHILD_CHECK(buffers()[uint32_t(s.volume_vertex_vbo)].empty());
        CHILD_CHECK(buffers()[uint32_t(o.vertex_vbo)] == verts);
        CHILD_CHECK(buffers()[uint32_t(o.index_vbo)] == faces({0, 1, 2, 2, 1, 3}));
        CHILD_CHECK(buffers()[uint32_t(o.normal_vbo)].empty());
        CHILD_CHECK(buffers()[uint32_t(o.uv_vbo)].empty());  // its material is not textured
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

// A 1.2 file without chunk 0x56: the neighbours are computed as for an old file, from the
// welded faces when there are some, else from the faces, and the shadow code can use them.
TEST(ScenePreparation, NewerFileWithoutNeighboursGetsThemComputed) {
    auto r = vxtest::run_child([] {
        start_engine();
        // A box of 8 vertices and 12 triangles, whose welded faces are the same as its render
        // faces.
        draw_test::mesh box = draw_test::box(0, 0, 0, 1);
        std::string verts, face_data;
        for (const _KVX_VECTOR& v : box.vertices) verts += vectors({v.x, v.y, v.z});
        for (const _KVX_FACE& f : box.faces) face_data += faces({f.i0, f.i1, f.i2});
        std::vector<_KVX_FACE> expected(box.faces.size());
        // The expected list comes from the render faces, which both files must reproduce.
        kvx_neighbours_of(box.faces.data(), int32_t(box.faces.size()), expected.data());
        // one_object carries welded faces; the second file has only the render faces.
        std::string with_welded = one_object(2, verts, 8, face_data, 12);
        // Drops the last chunk, the welded faces: a 20-byte header plus 12 x 12 = 144 bytes of
        // faces.
        std::string without_welded = with_welded.substr(0, with_welded.size() - 20 - face_data.size());
        for (const std::string& file : {with_welded, without_welded}) {
            vxtest::write_file("new.kvx", file);
            _KVX_SCENE s;
            kvx_scene_load(s, "new.kvx");
            _KVX_OBJECT& o = s.objects[0];
            CHILD_CHECK(o.neighbours != nullptr && same_bytes(o.neighbours, expected.data(), 12 * 12));
            // Lit from above: the top's four edges.
            kvx_shadow_light_facing(o, {0, 0, 10}, {0, 0, 0});
            kvx_shadow_contour(o);
            int32_t edges = 0;
            // 12 faces have 36 edges; with the light above, only the four outer edges of the top's
            // two triangles should be contour edges.
            for (int32_t e = 0; e < 36; ++e) edges += o.contour[e];
            CHILD_CHECK(edges == 4);
        }
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

// The pairing of comparing every face with every later one, as the engine has always made it.
std::vector<_KVX_FACE> pairwise_neighbours(const std::vector<_KVX_FACE>& f) {
    // Reference pairing, quadratic in faces: an edge of face i that already holds a neighbour is
    // not searched again, while an edge of the later face j is overwritten by each match. With
    // faces (0,1,2), (1,0,3), (0,1,4), faces 0 and 1 pair first, so face 2's edge (0,1) stays -1.
    auto at = [](const _KVX_FACE& face, int k) { return k == 0 ? face.i0 : k == 1 ? face.i1 : face.i2; };
    // Three slots per face, all starting at -1.
    std::vector<int32_t> n(3 * f.size(), -1);
    // Written as i + 1 < size so that an empty list skips the loop instead of wrapping around.
    for (size_t i = 0; i + 1 < f.size(); ++i) {
        for (size_t j = i + 1; j < f.size(); ++j) {
            for (int a = 0; a < 3; ++a) {
                if (n[3 * i + a] != -1) continue;
                for (int b = 0; b < 3; ++b) {
                    int32_t a0 = at(f[i], a), a1 = at(f[i], (a + 1) % 3);
                    int32_t b0 = at(f[j], b), b1 = at(f[j], (b + 1) % 3);
                    // An edge matches in either direction, so shared edges wound the same way also
                    // pair.
                    if ((a0 == b0 && a1 == b1) || (a0 == b1 && a1 == b0)) {
                        n[3 * i + a] = int32_t(j);
                        n[3 * j + b] = int32_t(i);
                    }
                }
            }
        }
    }
    std::vector<_KVX_FACE> out(f.size());
    // Repacks the flat slots into one face per triangle.
    for (size_t i = 0; i < f.size(); ++i) out[i] = {n[3 * i], n[3 * i + 1], n[3 * i + 2]};
    return out;
}

// The edge map gives the pairwise order's neighbour for every edge, also where three or more
// faces share an edge, where a face repeats a vertex and where indices are negative.
TEST(ScenePreparation, NeighboursPairAsComparingEveryPairOfFaces) {
    struct Case {
        const char* what;
        std::vector<_KVX_FACE> faces;
    } cases[] = {
        {"two triangles", {{0, 1, 2}, {2, 1, 3}}},
        {"three faces on one edge", {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}}},
        {"five faces on one edge", {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}, {5, 1, 0}, {0, 6, 1}}},
        {"degenerate faces", {{0, 1, 0}, {1, 0, 1}, {0, 0, 0}, {0, 1, 2}, {0, 0, 1}}},
        {"negative indices", {{-1, -2, 5}, {-2, -1, 7}, {7, -1, 5}}},
        {"one face", {{0, 1, 2}}},
    };
    // A fixed seed makes the 400 random cases the same on every run.
    std::mt19937 random(17);
    std::vector<Case> generated;
    for (int k = 0; k < 400; ++k) {
        // One to fourteen faces over one to six vertices, so repeated indices and edges shared by
        // many faces are common.
        Case c{"random", std::vector<_KVX_FACE>(1 + random() % 14)};
        int32_t vertices = 1 + int32_t(random() % 6);
        for (_KVX_FACE& f : c.faces) {
            f = {int32_t(random() % vertices), int32_t(random() % vertices), int32_t(random() % vertices)};
        }
        generated.push_back(c);
    }
    for (const std::vector<Case>& table :
         {std::vector<Case>(std::begin(cases), std::end(cases)), generated}) {
        for (const Case& c : table) {
            std::vector<_KVX_FACE> got(c.faces.size());
            kvx_neighbours_of(c.faces.data(), int32_t(c.faces.size()), got.data());
            std::vector<_KVX_FACE> want = pairwise_neighbours(c.faces);
            // Compares 12 bytes per face and stops at the first mismatch, naming its case.
            ASSERT_TRUE(same_bytes(got.data(), want.data(), 12 * want.size())) << c.what;
        }
    }
    // The object's list comes from its welded faces, or from its faces without them.
    std::vector<_KVX_FACE> render{{0, 1, 2}, {3, 4, 5}}, welded{{0, 1, 2}, {2, 1, 3}}, out(2);
    _KVX_OBJECT o{};
    o.face_count = 2;
    o.faces = render.data();
    o.welded_faces = welded.data();
    o.neighbours = out.data();
    kvx_build_neighbours(o);
    EXPECT_EQ(out[0].i1, 1);
    o.welded_faces = nullptr;
    kvx_build_neighbours(o);
    EXPECT_EQ(out[0].i1, -1);
}

TEST(ScenePreparation, FaceTangentsByThePlaneMethod) {
    _KVX_VECTOR t{9, 9, 9}, b{9, 9, 9};
    // Positions and texture coordinates are the same unit triangle, so the tangent follows u along
    // x and the binormal follows v along y.
    kvx_face_tangents({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, t, b);
    EXPECT_EQ(t.x, 1);
    EXPECT_EQ(t.y, 0);
    EXPECT_EQ(t.z, 0);
    EXPECT_EQ(b.x, 0);
    EXPECT_EQ(b.y, 1);
    EXPECT_EQ(b.z, 0);
    // Equal texture coordinates give no plane: the outputs keep what they held.
    kvx_face_tangents({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, t, b);
    EXPECT_EQ(t.x, 1);
    EXPECT_EQ(b.y, 1);
}

}  // namespace
