/*
 * Tests the scene config text in child processes. Each line sets one camera, material, object or
 * light field, found by name, with its own number parsing. Names that match nothing, and material
 * indices outside the scene, leave the scene unchanged and log a warning. A bad strict integer
 * stops the program. A written file is read back to check what survives. `ConfigScene` gives two
 * materials the same name to show which one a name line reaches.
 */
#include "engine/kvx_config.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "engine/kvx_file.h"
#include "tests/engine/drawing.h"
#include "tests/engine/engine.h"
#include "tests/platform/check.h"
#include "tests/support/child.h"

namespace {

using namespace engine_test;

// Two materials named Glass, one object Car, lights Sun and Moon.
struct ConfigScene {
    _KVX_MATERIAL materials[2]{};
    _KVX_OBJECT objects[1]{};
    _KVX_SCENE scene{};
    ConfigScene() {
        scene.material_count = 2;
        scene.materials = materials;
        materials[0].name = materials[1].name = "Glass";
        scene.object_count = 1;
        scene.objects = objects;
        objects[0].name = "Car";
        scene.lights[0].name = "Sun";
        scene.lights[1].name = "Moon";
    }
};

// Applies one line through a file in the child's directory.
void apply(_KVX_SCENE& scene, const std::string& line) {
    // Rewrites c.cfg each time, so every read sees exactly one line.
    vxtest::write_file("c.cfg", line + "\n");
    kvx_config_read(scene, "c.cfg");
}

// One `ConfigScene` carries through all cases, so each check sees the earlier lines' effects too.
// A bad float sets 0 rather than keeping the old value ("abc" after 0.7854). A leading space and
// an exponent parse, but a trailing space fails. Of the two materials named Glass, only the second
// changes. Blend 257 is expected to become 1, rendermode -1 to become 255, an empty list component
// to become 0, and an unknown field to do nothing without a warning.
TEST(ConfigText, LinesApplyByNameAndForm) {
    auto r = vxtest::run_child([] {
        start_engine();
        ConfigScene c;
        struct Case {
            const char* line;
            bool (*holds)(ConfigScene&);
        } cases[] = {
            {"camerafov=0.7854", [](ConfigScene& c) { return c.scene.fov == 0.7854f; }},
            {"camerafov=abc", [](ConfigScene& c) { return c.scene.fov == 0; }},
            {"cameranear= -1.5e1", [](ConfigScene& c) { return c.scene.near == -15; }},
            {"camerafar=12 ", [](ConfigScene& c) { return c.scene.far == 0; }},
            {"material(Glass).blend=2",
             [](ConfigScene& c) { return c.materials[1].blend == 2 && c.materials[0].blend == 0; }},
            {"material(Nothing).shine=5",
             [](ConfigScene& c) { return c.materials[0].shine == 0 && c.materials[1].shine == 0; }},
            {"object(Truck).passno=3", [](ConfigScene& c) { return c.objects[0].passno == 0; }},
            {"light(Star).enabled=1", [](ConfigScene& c) { return c.scene.lights[0].enabled == 0; }},
            {"material(Glass).shine=5\r",
             [](ConfigScene& c) { return c.materials[1].shine == 5 && c.materials[0].shine == 0; }},
            {"object(Car).passno=4\r", [](ConfigScene& c) { return c.objects[0].passno == 4; }},
            {"cameranear=2.5\r", [](ConfigScene& c) { return c.scene.near == 2.5f; }},
            {"material(Glass).texturename=b.jpg\r",
             [](ConfigScene& c) { return c.materials[1].texture_name == "b.jpg"; }},
            {"material(Glass).blend=257", [](ConfigScene& c) { return c.materials[1].blend == 1; }},
            {"material(Glass).blend=-3", [](ConfigScene& c) { return c.materials[1].blend == 0; }},
            {"material(Glass).texturename=a b.jpg",
             [](ConfigScene& c) { return c.materials[1].texture_name == "a b.jpg"; }},
            {"material(Glass).diffuse=1,,3",
             [](ConfigScene& c) {
                 return c.materials[1].diffuse.r == 1 && c.materials[1].diffuse.g == 0 &&
                        c.materials[1].diffuse.b == 3;
             }},
            {"object(Car).ambient=1,1,1", [](ConfigScene&) { return true; }},
            {"object(Car).power=x", [](ConfigScene& c) { return c.objects[0].particle.power == 0; }},
            {"object(Car).passno=7",
             [](ConfigScene& c) { return c.objects[0].passno == 7 && c.scene.max_passno == 7; }},
            {"object(Car).rendermode=-1", [](ConfigScene& c) { return c.objects[0].strip_mode == 255; }},
            {"light(Sun).pos=-10.5,2,300.25",
             [](ConfigScene& c) {
                 const _KVX_VECTOR& p = c.scene.lights[0].position;
                 return p.x == -10.5f && p.y == 2 && p.z == 300.25f;
             }},
            {"light(Moon).enabled=1", [](ConfigScene& c) { return c.scene.lights[1].enabled == 1; }},
            {"light(Moon).enabled=true", [](ConfigScene& c) { return c.scene.lights[1].enabled == 0; }},
            {"light(Moon).diffuse=5",
             [](ConfigScene& c) {
                 const _KVX_RGB& d = c.scene.lights[1].diffuse;
                 return d.r == 0 && d.g == 5 && d.b == 0;
             }},
            {"#camerafov=1", [](ConfigScene& c) { return c.scene.fov == 0; }},
            {"", [](ConfigScene& c) { return c.scene.fov == 0; }},
        };
        // The number of failing lines becomes the exit code, and each is printed, so empty output
        // with exit 0 means every line held.
        int failed = 0;
        for (const Case& k : cases) {
            apply(c.scene, k.line);
            if (!k.holds(c)) {
                std::printf("%s\n", k.line);
                ++failed;
            }
        }
        return failed;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out, "");
    // Each name that matches nothing is named in a warning, and its line changes nothing.
    EXPECT_EQ(vxtest::mask(r.file("debug.log")),
              "[wrn][kvx][F:L:f()] config: no material named \"Nothing\", line ignored\n"
              "[wrn][kvx][F:L:f()] config: no object named \"Truck\", line ignored\n"
              "[wrn][kvx][F:L:f()] config: no light named \"Star\", line ignored\n");
}

// The visible line applies; the passno line, a strict integer, stops the program with exit 217
// before the third line is read.
TEST(ConfigText, StrictNumberStopsWithTheConversionError) {
    auto r = vxtest::run_child([] {
        start_engine();
        ConfigScene c;
        vxtest::write_file("c.cfg", "object(Car).visible=1\nobject(Car).passno=x\nobject(Car).size=2\n");
        kvx_config_read(c.scene, "c.cfg");
        return 0;
    });
    EXPECT_EQ(r.exit_code, 217);
    // The text before ":\n" varies, so only its fixed opening and the error after it are compared.
    size_t colon = r.out.find(":\n");
    ASSERT_NE(colon, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(0, 32), "An unhandled exception occurred ");
    EXPECT_EQ(r.out.substr(colon + 2), "EConvertError: \"x\" is an invalid integer\n");
}

TEST(ConfigText, WrittenTextAndItsReadBack) {
    auto r = vxtest::run_child([] {
        start_engine();
        ConfigScene c;
        c.materials[0].name = "Chrome";
        c.materials[0].texture_name = "chrome.jpg";
        c.materials[0].texture_bpp = 24;
        // Written with four decimals, so it reads back as 0.1235.
        c.materials[0].transparency = 0.123456f;
        c.materials[0].ambient = {1.5f, -0.25f, 0};
        c.materials[0].blend = 4;
        c.materials[1].texture_bpp = 32;
        c.materials[1].shine = 12;
        c.objects[0].material = 1;
        c.objects[0].passno = 9;
        c.objects[0].particle.delta = {1, 2, 3};
        c.scene.fov = 1.5f;
        c.scene.lights[0].position = {-10.5f, 2, 300.25f};
        // Blend 4 and 0 are expected to read back as 1 and 2, and passno 9 as 2, not as set.
        kvx_config_write(c.scene, "w.cfg");
        ConfigScene back;
        // Renamed so the written material(Chrome) lines find a material; the Glass lines reach
        // `materials[1]`, the only Glass here.
        back.materials[0].name = "Chrome";
        kvx_config_read(back.scene, "w.cfg");
        const _KVX_MATERIAL& m = back.materials[0];
        bool ok = back.scene.fov == 1.5f && m.texture_name == "chrome.jpg" && m.transparency == 0.1235f &&
                  m.ambient.r == 1.5f && m.ambient.g == -0.25f && m.blend == 1 &&
                  back.materials[1].blend == 2 && back.materials[1].shine == 12 &&
                  back.objects[0].material == 1 && back.objects[0].passno == 2 &&
                  back.objects[0].particle.delta.z == 3 && back.scene.lights[0].position.z == 300.25f &&
                  back.scene.max_passno == 2;
        return ok ? 0 : 1;
    });
    EXPECT_EQ(r.exit_code, 0);
    std::string text = r.file("w.cfg");
    const std::string head =
        "# Korvex config file\n#\ncamerafov=1.5000\ncameranear=0.0000\ncamerafar=0.0000\n#\n# Material "
        "Info\n# \n"
        "#                  Texture min/mag filters:\n"
        "# 0 - NEAREST, 1 - LINEAR, 2 - MIPMAP_NEAREST, 3 - MIPMAP_LINEAR (default)\n# \n"
        "# Depthtest : 0 -R/W ; 1 -R ; 2 -W ; 3 -N/A\n# Alphatest : 0 -N/A ; 0..1 -alpha testing value\n"
        "# Blend     : 0 -NO  ; 1 -ONE/ONE ; 2 -ALPHA ; 3 -1-ALPHA\n# \n"
        "material(Chrome).texturename=chrome.jpg\nmaterial(Chrome).transparency=0.1235\n";
    EXPECT_EQ(text.substr(0, head.size()), head);
    EXPECT_NE(text.find("material(Chrome).ambient=1.5000,-0.2500,0.0000\n"), std::string::npos);
    EXPECT_NE(text.find("material(Chrome).flaresize=0.0000\nmaterial(Chrome).blend=1\n#\n"),
              std::string::npos);
    EXPECT_NE(text.find("object(Car).size=0.0000\nobject(Car).passno=2\n#alpha channel texture :\n"
                        "object(Car).backfacecull=0\n#\n# Light Info\n"),
              std::string::npos);
    EXPECT_NE(text.find("light(Sun).pos=-10.5000,2.0000,300.2500\n"), std::string::npos);
    // The file is expected to end with the lines for a light whose name is empty.
    EXPECT_EQ(text.substr(text.size() - 40), "light().specular=0.0000,0.0000,0.0000\n#\n");
}

// The one line that sets an index into another list, object(o).material: an index inside the
// scene's materials is taken; one outside them is ignored with a warning naming it, like a name
// that matches nothing, so the object keeps a material the renderer draws and the loader takes.
TEST(ConfigText, MaterialIndexOutsideTheMaterialsIsIgnored) {
    // Valid indices are 0 up to `material_count` - 1. The warning prints the index as given, even
    // at the int extremes, together with the material count.
    auto r = vxtest::run_child([] {
        start_engine();
        ConfigScene c;
        struct Case {
            const char* line;
            int32_t material;  // afterwards, from material 1
        } cases[] = {
            {"object(Car).material=0", 0},          {"object(Car).material=1", 1},
            {"object(Car).material=2", 1},          {"object(Car).material=7", 1},
            {"object(Car).material=-1", 1},         {"object(Car).material=-2147483648", 1},
            {"object(Car).material=2147483647", 1},
        };
        int failed = 0;
        for (const Case& k : cases) {
            // Reset before each line, so an ignored line shows as material 1 remaining.
            c.objects[0].material = 1;
            apply(c.scene, k.line);
            if (c.objects[0].material != k.material) {
                std::printf("%s: %d\n", k.line, c.objects[0].material);
                ++failed;
            }
        }
        // A scene without materials takes no index.
        c.scene.material_count = 0;
        c.objects[0].material = 0;
        apply(c.scene, "object(Car).material=0");
        return failed;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(vxtest::mask(r.file("debug.log")),
              "[wrn][kvx][F:L:f()] config: no material 2 of 2 for object \"Car\", line ignored\n"
              "[wrn][kvx][F:L:f()] config: no material 7 of 2 for object \"Car\", line ignored\n"
              "[wrn][kvx][F:L:f()] config: no material -1 of 2 for object \"Car\", line ignored\n"
              "[wrn][kvx][F:L:f()] config: no material -2147483648 of 2 for object \"Car\", line ignored\n"
              "[wrn][kvx][F:L:f()] config: no material 2147483647 of 2 for object \"Car\", line ignored\n"
              "[wrn][kvx][F:L:f()] config: no material 0 of 0 for object \"Car\", line ignored\n");
}

// A loaded scene of two materials given material lines, then saved: the file loads again with
// the material each object was left with.
TEST(ConfigText, SceneSavedAfterMaterialLinesLoadsAgain) {
    // Object0's index 7 is ignored and leaves 0; Object1 moves to 0. Both are expected as 0 after
    // saving and loading again.
    auto r = vxtest::run_child([] {
        start_engine();
        draw_test::scene_plan plan;
        plan.meshes = {draw_test::flat_square(0, 0, 0, 1), draw_test::box(0, 0, 1, 0.5f)};
        plan.colours = {{1, 0, 0}, {0, 1, 0}};
        static _KVX_SCENE scene, again;
        draw_test::build(scene, plan, "s.kvx");
        vxtest::write_file("m.cfg", "object(Object0).material=7\nobject(Object1).material=0\n");
        kvx_config_read(scene, "m.cfg");
        kvx_scene_save(scene, "saved.kvx");
        kvx_scene_load(again, "saved.kvx");
        CHILD_CHECK(again.object_count == 2 && again.objects[0].material == 0 &&
                    again.objects[1].material == 0);
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

}  // namespace
