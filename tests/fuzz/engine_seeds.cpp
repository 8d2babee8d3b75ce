// Seeds for the engine's fuzz targets: small scene files from the engine tests' builders (a saved
// box scene, an old-format file, a 1.2 file without neighbours, junk between chunks), project
// files naming the scene the project target provides, and configuration texts.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "engine/kvx_config.h"
#include "engine/kvx_file.h"
#include "tests/engine/drawing.h"
#include "tests/engine/engine.h"

namespace {

using namespace engine_test;

// Opens in binary mode and closes even after a short write, so the handle is never left open;
// returns true only when every byte was written and the close succeeded.
bool put(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// A closed box and a floor, lights and a camera track, saved by the engine's writer.
_KVX_SCENE box_scene(draw_test::mesh& box, draw_test::mesh& floor, _KVX_MATERIAL (&materials)[2],
                     _KVX_OBJECT (&objects)[2], _KVX_KEYVECTOR (&keys)[2]) {
    // The caller's arrays are uninitialised locals, so both materials are reset to defaults before
    // naming; material 0 is Red and material 1 is Grey at half transparency.
    materials[0] = materials[1] = _KVX_MATERIAL{};
    materials[0].name = "Red";
    materials[1].name = "Grey";
    materials[1].transparency = 0.5f;
    draw_test::mesh* meshes[2] = {&box, &floor};
    // Object i takes material i, so Box is Red and Floor is Grey, and only Box casts a shadow; the
    // vertex and face pointers point into the meshes' vectors, so the meshes must outlive the
    // save.
    for (int i = 0; i < 2; ++i) {
        objects[i] = _KVX_OBJECT{};
        objects[i].name = i == 0 ? "Box" : "Floor";
        objects[i].material = i;
        objects[i].visible = 1;
        objects[i].casts_shadow = i == 0;
        objects[i].vertex_count = int32_t(meshes[i]->vertices.size());
        objects[i].face_count = int32_t(meshes[i]->faces.size());
        objects[i].vertices = meshes[i]->vertices.data();
        objects[i].faces = meshes[i]->faces.data();
    }
    // Box's position track uses the same two-key array as the camera's position and target tracks.
    objects[0].pos_key_count = 2;
    objects[0].pos_keys = keys;
    // The returned scene holds pointers to the caller's materials, objects and keys, so it is only
    // valid while they live.
    _KVX_SCENE s{};
    s.name = "Seed";
    s.fov = 0.8f;
    s.near = 0.1f;
    s.far = 100;
    s.material_count = 2;
    s.materials = materials;
    s.object_count = 2;
    s.objects = objects;
    s.cam_pos_key_count = s.cam_target_key_count = 2;
    s.cam_pos_keys = s.cam_target_keys = keys;
    s.lights[0].name = "Sun";
    s.lights[0].enabled = 1;
    s.lights[0].position = {0, 0, 10};
    return s;
}

// Reads in 4096-byte blocks until fread returns 0; a file that cannot be opened gives an empty
// string.
std::string read_all(const std::string& path) {
    std::string s;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char block[4096];
        for (size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) s.append(block, n);
        std::fclose(f);
    }
    return s;
}

}  // namespace

// Returns 0 when every seed was written.
int engine_seeds(const std::string& dir) {
    const std::string scene_dir = dir + "/fuzz_kvx_scene", project_dir = dir + "/fuzz_dsx_project",
                      config_dir = dir + "/fuzz_kvx_config";
    // An existing folder makes mkdir fail harmlessly; a folder that cannot be made shows up later
    // as a failed write.
    for (const std::string& d : {scene_dir, project_dir, config_dir}) mkdir(d.c_str(), 0755);
    kvx_file_unit_init();

    draw_test::mesh box = draw_test::box(0, 0, 1, 0.5f), floor = draw_test::flat_square(0, 0, 0, 4);
    _KVX_MATERIAL materials[2];
    _KVX_OBJECT objects[2];
    // Both keys serve the box's position track and the camera's two tracks.
    _KVX_KEYVECTOR keys[2] = {{0, 0, -6, 4}, {1000, 1, -6, 4}};
    _KVX_SCENE s = box_scene(box, floor, materials, objects, keys);
    const std::string saved = scene_dir + "/box.kvx";
    // The save's result is checked by reading the file back, not here.
    kvx_scene_save(s, saved.c_str());
    kvx_config_write(s, (config_dir + "/box.cfg").c_str());
    std::string box_file = read_all(saved);
    // An empty read means the save failed, and the junk seed below needs these bytes.
    if (box_file.empty()) return 1;

    // Twelve numbers for the four vertices the count 4 below gives, and two triangles that share
    // the edge between vertices 1 and 2.
    const std::string tri = vectors({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0});
    const std::string two = faces({0, 1, 2, 2, 1, 3});
    // The first two seeds differ only in the first argument of one_object; the junk seed inserts
    // four bytes at offset 40 of the saved box file; the && chain stops at the first failed write.
    bool ok = put(scene_dir + "/old.kvx", one_object(1, tri, 4, two, 2)) &&
              put(scene_dir + "/no_neighbours.kvx", one_object(2, tri, 4, two, 2)) &&
              put(scene_dir + "/junk.kvx", box_file.substr(0, 40) + "abcd" + box_file.substr(40)) &&
              put(scene_dir + "/packed.kvx", chunk(1, 0x01, 1, "xyz", 0, 1, 3) + chunk(1, 0x02, 1, "\x06"));

    // Projects: header, scene paths (the target's data/s.kvx, once by a folder path), operators.
    std::string op_clear = le32(1000) + le32(0) + std::string(32, '\0') + le32(0) + le32(1) + str256("clear");
    // Differs from op_clear in its first two words, its fifth word and its name.
    std::string op_scene = le32(1001) + le32(1) + std::string(32, '\0') + le32(0) + le32(2) + str256("scene");
    // 24 bytes: two words, a byte of 1, three zero bytes, then three words.
    std::string key =
        le32(0) + le32(100) + std::string(1, '\1') + std::string(3, '\0') + le32(0) + le32(500) + le32(1000);
    // 256 bytes of name plus four words make 272 bytes, so the next word lands at offset 272 and
    // the one after it at 276, which the project target zeroes as the layer count.
    std::string header = str256("Seed") + le32(1) + le32(2) + le32(3) + le32(4);
    // empty.dsx is the header plus three zero words, 284 bytes; in two_scenes.dsx the second path
    // is a Windows folder path ending in the same data\s.kvx.
    ok = ok && put(project_dir + "/empty.dsx", header + le32(0) + le32(0) + le32(0)) &&
         put(project_dir + "/two_scenes.dsx", header + le32(2) + le32(0) + le32(2) + str256("s.kvx") +
                                                  str256("C:\\demo\\data\\s.kvx") + op_clear + op_scene +
                                                  key + key + key);

    // Configuration texts: written above, and lines of every kind with CR LF ends.
    ok =
        ok && put(config_dir + "/lines.cfg",
                  "# comment\r\ncamerafov=0.7854\r\nmaterial(Red).blend=2\r\nmaterial(None).shine=5\r\n"
                  "object(Box).passno=1\r\nobject(Box).deltavector=1,2,3\r\nlight(Sun).pos=-10.5,2,300.25\r\n"
                  "light(Sun).enabled=1\r\n");
    // 0 only if every put succeeded; a failed box save has already returned 1.
    return ok ? 0 : 1;
}
