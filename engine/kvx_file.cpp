/*
 * Loads and saves a scene as a stream of tagged binary chunks, using one module-level file handle
 * for both directions. Each chunk begins with "ZQ", an element type and an id. A table maps each
 * id to its record (scene, material, object or light), to a field offset in that record, and to
 * how the chunk is stored: copied in place, allocated as an array, or taken as a count that
 * allocates the material or object records. Loading scans for markers, stores each chunk through
 * the table, then checks counts and indices before kvx_scene_prepare; a failed check stops the
 * program with a disk read error. Saving writes fixed id lists in an order that puts the count
 * chunks before any item chunks, because item chunks for records not yet allocated are dropped on
 * load.
 */
#include "engine/kvx_file.h"

#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "demo/modules/base.h"
#include "demo/modules/runtime.h"
#include "engine/kvx_io.h"
#include "engine/kvx_prepare.h"
#include "framework/core/mem.h"

// kvx_scene_save stamps this into the saved scene. Until kvx_file_unit_init runs, it stays 0.0.
kvx_version kvx_format_version = {0, 0};

void kvx_file_unit_init() { kvx_format_version = {1, 2}; }

namespace {

// These sizes tie the engine's records to the byte widths of the stored elements, since decoding
// copies whole element widths onto the fields.
static_assert(sizeof(_KVX_VECTOR) == 12 && sizeof(_KVX_RGB) == 12 && sizeof(_KVX_RGBA) == 16);
static_assert(sizeof(_KVX_TEXTCOORD) == 8 && sizeof(_KVX_FACE) == 12 && sizeof(_KVX_MATRIX) == 64);
static_assert(sizeof(_KVX_KEYVECTOR) == 16 && sizeof(_KVX_KEYQUAT) == 20 && sizeof(_KVX_FOGPARAM) == 12);

// The module's one file: loading and saving go through it, one at a time.
kvx_io scene_file;

// Says which record a chunk's field offset is measured from.
enum Scope : uint8_t { SCENE, MATERIAL, OBJECT, LIGHT };
// COPY overwrites a field in place; ARRAY replaces a pointer field with a new block. MATERIALS and
// OBJECTS set a count and allocate that many records.
enum Kind : uint8_t { COPY, ARRAY, MATERIALS, OBJECTS };

// One chunk id: whose field, how it is stored, the element type the saver writes, the field's
// offset in its record, and for arrays the offset of the count field and the label's tail.
struct Chunk {
    uint8_t id;
    Scope scope;
    Kind kind;
    uint8_t type;
    size_t field;
    // Used only by ARRAY chunks. For MATERIALS and OBJECTS chunks, field is itself the count.
    size_t count;
    const char* suffix;
};

#define SC(id, type, f) \
    { id, SCENE, COPY, type, offsetof(_KVX_SCENE, f), 0, nullptr }
#define MC(id, type, f) \
    { id, MATERIAL, COPY, type, offsetof(_KVX_MATERIAL, f), 0, nullptr }
#define OC(id, type, f) \
    { id, OBJECT, COPY, type, offsetof(_KVX_OBJECT, f), 0, nullptr }
#define OA(id, type, f, n, s) \
    { id, OBJECT, ARRAY, type, offsetof(_KVX_OBJECT, f), offsetof(_KVX_OBJECT, n), s }
#define LC(id, type, f) \
    { id, LIGHT, COPY, type, offsetof(_KVX_LIGHT, f), 0, nullptr }

// Ids must be unique, since find_chunk returns the first match. Each suffix is appended to the
// scene and item names to label the array's allocation.
const Chunk kChunks[] = {
    SC(0x57, KVX_T_INT32, saved_chunks),
    SC(0x01, KVX_T_UINT8, version_major),
    SC(0x02, KVX_T_UINT8, version_minor),
    SC(0x03, KVX_T_STRING, name),
    SC(0x04, KVX_T_INT32, spare),
    {0x05, SCENE, MATERIALS, KVX_T_INT32, offsetof(_KVX_SCENE, material_count), 0, " materials"},
    {0x06, SCENE, OBJECTS, KVX_T_INT32, offsetof(_KVX_SCENE, object_count), 0, " objects"},
    SC(0x07, KVX_T_SINGLE, fov),
    SC(0x08, KVX_T_SINGLE, near),
    SC(0x09, KVX_T_SINGLE, far),
    SC(0x0a, KVX_T_INT32, cam_pos_key_count),
    SC(0x0b, KVX_T_INT32, cam_target_key_count),
    SC(0x54, KVX_T_SINGLE, cull_distance),
    SC(0x5a, KVX_T_SINGLE, brightness),
    {0x46, SCENE, ARRAY, KVX_T_KEYVECTOR, offsetof(_KVX_SCENE, cam_pos_keys),
     offsetof(_KVX_SCENE, cam_pos_key_count), " camera positions"},
    {0x47, SCENE, ARRAY, KVX_T_KEYVECTOR, offsetof(_KVX_SCENE, cam_target_keys),
     offsetof(_KVX_SCENE, cam_target_key_count), " camera target positions"},

    MC(0x0c, KVX_T_STRING, name),
    MC(0x0d, KVX_T_STRING, texture_name),
    MC(0x0e, KVX_T_STRING, env_texture_name),
    MC(0x0f, KVX_T_SINGLE, transparency),
    MC(0x10, KVX_T_SINGLE, u_tile),
    MC(0x11, KVX_T_SINGLE, v_tile),
    MC(0x12, KVX_T_SINGLE, alpha_test),
    MC(0x13, KVX_T_SINGLE, constant_alpha),
    MC(0x14, KVX_T_SINGLE, flare_size),
    MC(0x5c, KVX_T_SINGLE, env_alpha),
    MC(0x5d, KVX_T_VECTOR, env_color),
    MC(0x5e, KVX_T_BOOLEAN, env_alpha_blend),
    MC(0x15, KVX_T_INT32, filter),
    MC(0x16, KVX_T_INT32, shine),
    MC(0x17, KVX_T_BOOLEAN, env_map),
    MC(0x18, KVX_T_BOOLEAN, receive_light),
    MC(0x19, KVX_T_BOOLEAN, textured),
    MC(0x1a, KVX_T_UINT8, depth_mode),
    MC(0x52, KVX_T_UINT8, depth_func),
    MC(0x1b, KVX_T_UINT8, blend),
    MC(0x1c, KVX_T_UINT8, wrap),
    MC(0x1d, KVX_T_UINT8, texture_bpp),
    MC(0x1e, KVX_T_VECTOR, ambient),
    MC(0x1f, KVX_T_VECTOR, diffuse),
    MC(0x20, KVX_T_VECTOR, specular),

    OC(0x21, KVX_T_STRING, name),
    OC(0x22, KVX_T_INT32, vertex_count),
    OC(0x23, KVX_T_INT32, face_count),
    OC(0x24, KVX_T_INT32, material),
    OC(0x25, KVX_T_INT32, pos_key_count),
    OC(0x26, KVX_T_INT32, rot_key_count),
    OC(0x27, KVX_T_INT32, scale_key_count),
    OC(0x28, KVX_T_INT32, strip_count),
    OC(0x29, KVX_T_INT32, passno),
    OC(0x2a, KVX_T_BOOLEAN, has_uvs),
    OC(0x2b, KVX_T_BOOLEAN, has_colors),
    OC(0x2c, KVX_T_BOOLEAN, has_normals),
    OC(0x2d, KVX_T_BOOLEAN, visible),
    OC(0x2e, KVX_T_BOOLEAN, backface_cull),
    OC(0x58, KVX_T_BOOLEAN, casts_shadow),
    OC(0x59, KVX_T_BOOLEAN, brightness_applies),
    OC(0x53, KVX_T_UINT8, distance_cull),
    OC(0x2f, KVX_T_UINT8, strip_mode),
    OC(0x30, KVX_T_MATRIX, matrix),
    OC(0x31, KVX_T_VECTOR, pivot),
    OC(0x5b, KVX_T_VECTOR, texture_scroll),
    OC(0x5f, KVX_T_BOOLEAN, fog),
    OC(0x60, KVX_T_UINT8, fog_mode),
    OC(0x61, KVX_T_VECTOR, fog_param),
    OC(0x62, KVX_T_RGBA, fog_color),
    OC(0x3b, KVX_T_STRING, particle.texture_name),
    OC(0x3c, KVX_T_INT32, particle.new_per_frame),
    OC(0x3d, KVX_T_SINGLE, particle.power),
    OC(0x3e, KVX_T_SINGLE, particle.delta_power),
    OC(0x3f, KVX_T_SINGLE, particle.size),
    OC(0x40, KVX_T_BOOLEAN, particle.enabled),
    OC(0x41, KVX_T_UINT8, particle.color_attrib),
    OC(0x42, KVX_T_VECTOR, particle.delta),
    OC(0x43, KVX_T_VECTOR, particle.spread),
    OC(0x44, KVX_T_VECTOR, particle.color),
    OC(0x45, KVX_T_VECTOR, particle.color_spread),
    OC(0x50, KVX_T_BOOLEAN, spare1),
    OC(0x51, KVX_T_BOOLEAN, spare2),

    OA(0x32, KVX_T_UINT16, strip, strip_count, " triangle strip"),
    OA(0x33, KVX_T_VECTOR, vertices, vertex_count, " vertex vectors"),
    OA(0x34, KVX_T_FACE, faces, face_count, " face list"),
    OA(0x63, KVX_T_FACE, welded_faces, face_count, " orignal face list"),
    OA(0x56, KVX_T_FACE, neighbours, face_count, " connectivity list"),
    OA(0x35, KVX_T_VECTOR, colors, vertex_count, " vertex color list"),
    OA(0x36, KVX_T_TEXTCOORD, uvs, vertex_count, " UV coordinates"),
    OA(0x37, KVX_T_VECTOR, normals, vertex_count, " vertex normals"),
    OA(0x38, KVX_T_KEYVECTOR, pos_keys, pos_key_count, " position vectors"),
    OA(0x39, KVX_T_KEYQUAT, rot_keys, rot_key_count, " rotation quats"),
    OA(0x3a, KVX_T_KEYVECTOR, scale_keys, scale_key_count, " scale vectors"),

    LC(0x48, KVX_T_STRING, name),
    LC(0x49, KVX_T_INT32, key_count),
    LC(0x4a, KVX_T_BOOLEAN, enabled),
    LC(0x4b, KVX_T_VECTOR, position),
    LC(0x4c, KVX_T_VECTOR, ambient),
    LC(0x4d, KVX_T_VECTOR, diffuse),
    LC(0x4e, KVX_T_VECTOR, specular),
    {0x4f, LIGHT, ARRAY, KVX_T_KEYVECTOR, offsetof(_KVX_LIGHT, keys), offsetof(_KVX_LIGHT, key_count),
     " light positions"},
};

#undef SC
#undef MC
#undef OC
#undef OA
#undef LC

const Chunk* find_chunk(uint8_t id) {
    for (const Chunk& c : kChunks) {
        if (c.id == id) return &c;
    }
    // Unknown ids give null; store_chunk ignores them, and every id that write_chunks passes is in
    // the table.
    return nullptr;
}

// Bytes of one element of a type, independent of the table's start-up.
int32_t width_of(uint8_t type) {
    static constexpr int32_t sizes[KVX_ELEMENT_TYPES] = {1, 1, 2, 4, 4, 8, 12, 16, 256, 12, 16, 20, 64, 1};
    // Indexed by element type, so type must be below KVX_ELEMENT_TYPES. Loading checks sizes
    // against kvx_element_size instead.
    return sizes[type];
}

uint32_t read_u32_le(const uint8_t* p) {
    // Assembled byte by byte, so the stored order is little-endian on any host.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void write_u32_le(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// One element of the type from its stored bytes onto memory laid out as the engine's record of
// that type: bytes, a 16-bit word, a short string, or a run of 32-bit words (int32 or single).
void decode_element(uint8_t type, const uint8_t* in, uint8_t* out) {
    switch (type) {
        case KVX_T_BYTE:
        case KVX_T_UINT8:
        case KVX_T_BOOLEAN:
        case KVX_T_STRING:
            std::memcpy(out, in, static_cast<size_t>(width_of(type)));
            break;
        case KVX_T_UINT16: {
            // The two stored bytes form the word low byte first.
            uint16_t v = static_cast<uint16_t>(in[0] | in[1] << 8);
            std::memcpy(out, &v, 2);
            break;
        }
        default:
            // Every remaining type is a whole number of 4-byte words, each converted from
            // little-endian.
            for (int32_t w = 0; w < width_of(type); w += 4) {
                uint32_t v = read_u32_le(in + w);
                std::memcpy(out + w, &v, 4);
            }
    }
}

void encode_element(uint8_t type, const uint8_t* in, uint8_t* out) {
    switch (type) {
        case KVX_T_BYTE:
        case KVX_T_UINT8:
            out[0] = in[0];
            break;
        case KVX_T_BOOLEAN:
            // Any non-zero boolean is stored as 1.
            out[0] = in[0] ? 1 : 0;
            break;
        case KVX_T_STRING:
            // The bytes behind the length are written as zeros.
            std::memset(out, 0, 256);
            // The length byte and that many characters are copied. A 5-character string copies 6
            // bytes and leaves the other 250 as zeros.
            std::memcpy(out, in, 1 + size_t(in[0]));
            break;
        case KVX_T_UINT16: {
            uint16_t v;
            std::memcpy(&v, in, 2);
            out[0] = uint8_t(v);
            out[1] = uint8_t(v >> 8);
            break;
        }
        default:
            for (int32_t w = 0; w < width_of(type); w += 4) {
                uint32_t v;
                std::memcpy(&v, in + w, 4);
                write_u32_le(out + w, v);
            }
    }
}

// A copy chunk lands on its field; bytes beyond the field's width are dropped and a shorter
// chunk overwrites only the field's first bytes.
void copy_onto(uint8_t type, uint8_t* field, const uint8_t* data, int32_t size) {
    if (size <= 0) return;  // a zero-length chunk has no data to copy
    uint8_t bytes[256];
    int32_t width = width_of(type);
    // Encoding the field's current value first is what keeps the field's remaining bytes: they
    // decode back unchanged. For example, a 4-byte chunk onto a 12-byte vector changes only x.
    encode_element(type, field, bytes);
    std::memcpy(bytes, data, static_cast<size_t>(size < width ? size : width));
    decode_element(type, bytes, field);
}

// A tracked block of exactly size bytes holding the whole elements of the data.
void* array_from(uint8_t type, const uint8_t* data, int32_t size, const short_string& label) {
    // The block has exactly size bytes, which held later reads back through SYS_MemSize to count
    // elements. The loop decodes only whole elements, so the bytes of a trailing partial element
    // are not written.
    uint8_t* block = static_cast<uint8_t*>(unit_mem_get(size, std::string(label.view()).c_str()));
    int32_t width = width_of(type);
    for (int32_t at = 0; at + width <= size; at += width) decode_element(type, data + at, block + at);
    return block;
}

template <class T>
T* new_records(int32_t count, const short_string& label) {
    T* block = static_cast<T*>(
        unit_mem_get(count * static_cast<int32_t>(sizeof(T)), std::string(label.view()).c_str()));
    for (int32_t i = 0; i < count; ++i) new (&block[i]) T{};
    return block;
}

void store_chunk(_KVX_SCENE& scene, uint8_t id, int32_t item, const uint8_t* data, int32_t size) {
    // Chunks with ids missing from the table are dropped without a message.
    const Chunk* c = find_chunk(id);
    if (!c) return;
    uint8_t* record = nullptr;
    // The label uses the scene's name as far as it has been read, so a name chunk that comes later
    // does not appear in earlier labels.
    short_string label = scene.name;
    switch (c->scope) {
        case SCENE:
            record = reinterpret_cast<uint8_t*>(&scene);
            break;
        // Chunks of an item that does not exist (yet) are outside the format and dropped.
        case MATERIAL:
            if (!scene.materials || item < 0 || item >= scene.material_count) return;
            record = reinterpret_cast<uint8_t*>(&scene.materials[item]);
            break;
        case OBJECT:
            if (!scene.objects || item < 0 || item >= scene.object_count) return;
            record = reinterpret_cast<uint8_t*>(&scene.objects[item]);
            // Object and light arrays are labelled with the item's name too, for example the scene
            // name, a space, the object name and " vertex vectors".
            label = label + " " + scene.objects[item].name;
            break;
        case LIGHT:
            if (item < 0 || item >= KVX_LIGHTS) return;
            record = reinterpret_cast<uint8_t*>(&scene.lights[item]);
            label = label + " " + scene.lights[item].name;
            break;
    }
    uint8_t* field = record + c->field;
    switch (c->kind) {
        case COPY:
            copy_onto(c->type, field, data, size);
            break;
        case ARRAY: {
            void* block = array_from(c->type, data, size, label + c->suffix);
            // The field is reached only as a byte offset, so the block pointer is copied into it
            // byte for byte.
            std::memcpy(field, &block, sizeof block);
            break;
        }
        case MATERIALS:
        case OBJECTS: {
            bool materials = c->kind == MATERIALS;
            int32_t limit = materials ? KVX_MAX_MATERIALS : KVX_MAX_OBJECTS;
            int32_t& count = materials ? scene.material_count : scene.object_count;
            int32_t before = count;
            copy_onto(c->type, field, data, size);
            // A count the record types cannot hold is outside the format: the chunk is dropped.
            if (count < 0 || count > limit) {
                // The previous count is restored and the records are left untouched. A count of 0
                // is accepted and allocates an empty block.
                count = before;
                return;
            }
            if (materials) {
                // The new block replaces the pointer, so any item chunks stored before this one no
                // longer apply.
                scene.materials = new_records<_KVX_MATERIAL>(count, label + c->suffix);
            } else {
                scene.objects = new_records<_KVX_OBJECT>(count, label + c->suffix);
            }
            break;
        }
    }
}

// Elements an array chunk of this load left in the field: its tracked block's size.
int64_t held(const void* array, int32_t element_size) {
    // The block's tracked size divided by the element width: a 100-byte block of 12-byte vectors
    // holds 8. A null array holds 0.
    return array ? SYS_MemSize(array) / element_size : 0;
}

bool faces_within(const _KVX_FACE* faces, int32_t count, int32_t low, int32_t high) {
    for (int32_t f = 0; f < count; ++f) {
        const _KVX_FACE& k = faces[f];
        // Each of the three indices must lie in [low, high). The neighbour check passes -1 as low,
        // so -1 is allowed in neighbour lists.
        if (k.i0 < low || k.i0 >= high || k.i1 < low || k.i1 >= high || k.i2 < low || k.i2 >= high)
            return false;
    }
    return true;
}

bool track_ok(const void* keys, int32_t count, int32_t element_size) {
    // A negative count fails. A count of 0 with a null array passes.
    return count >= 0 && held(keys, element_size) >= count;
}

// What the preparation and the renderer rely on: every array holds its count, every index
// stays inside its array, and the shadow-volume arrays fit one block.
bool scene_consistent(const _KVX_SCENE& s, bool old_file) {
    // 16 is the width of a key vector, matching the static_assert above.
    if (!track_ok(s.cam_pos_keys, s.cam_pos_key_count, 16)) return false;
    if (!track_ok(s.cam_target_keys, s.cam_target_key_count, 16)) return false;
    for (const _KVX_LIGHT& l : s.lights) {
        if (!track_ok(l.keys, l.key_count, 16)) return false;
    }
    int64_t total_faces = 0;
    for (int32_t i = 0; i < s.object_count; ++i) {
        const _KVX_OBJECT& o = s.objects[i];
        int32_t vc = o.vertex_count, fc = o.face_count;
        if (vc < 0 || fc < 0 || vc > KVX_MAX_ARRAY || fc > KVX_MAX_ARRAY) return false;
        // With no materials, every object fails here, so a scene with objects needs at least one
        // material.
        if (o.material < 0 || o.material >= s.material_count) return false;
        if (held(o.vertices, 12) < vc || held(o.faces, 12) < fc) return false;
        if (!faces_within(o.faces, fc, 0, vc)) return false;
        if (o.has_normals && held(o.normals, 12) < vc) return false;
        if (o.has_uvs && held(o.uvs, 8) < vc) return false;
        if (o.has_colors && held(o.colors, 12) < vc) return false;
        if (!track_ok(o.strip, o.strip_count, 2)) return false;
        // Strip entries are 16-bit, so only the upper bound needs checking.
        for (int32_t k = 0; k < o.strip_count; ++k) {
            if (o.strip[k] >= vc) return false;
        }
        if (!track_ok(o.pos_keys, o.pos_key_count, 16) || !track_ok(o.rot_keys, o.rot_key_count, 20) ||
            !track_ok(o.scale_keys, o.scale_key_count, 16)) {
            return false;
        }
        // Welded faces feed the neighbour search and are saved again: all face_count of them.
        if (o.welded_faces && held(o.welded_faces, 12) < fc) return false;
        // Neighbour lists from files before version 1.2 are not checked.
        if (!old_file && o.neighbours &&
            (held(o.neighbours, 12) < fc || !faces_within(o.neighbours, fc, -1, fc))) {
            return false;
        }
        total_faces += fc;
    }
    // The volume vertex block: 12 vectors of 12 bytes per face.
    return total_faces * 144 <= INT32_MAX;
}

void write_scalar(uint8_t type, uint8_t id, int32_t item, const void* record, size_t field) {
    // A single element is written straight from the field's address.
    kvx_write_chunk(type, id, static_cast<const uint8_t*>(record) + field, item, 1);
}

void write_array(const Chunk& c, int32_t item, const void* record) {
    const uint8_t* base = static_cast<const uint8_t*>(record);
    const void* data;
    int32_t count;
    // The pointer and count are read from their offsets byte for byte, as store_chunk wrote them.
    // A negative count is written as 0 by kvx_write_chunk.
    std::memcpy(&data, base + c.field, sizeof data);
    std::memcpy(&count, base + c.count, sizeof count);
    kvx_write_chunk(c.type, c.id, data, item, count);
}

// The object's welded faces, or its faces when it has none; its neighbours, or the ones its
// faces give when it has none: never zero-filled stand-ins for lists a load would rely on.
void write_face_lists(const _KVX_OBJECT& o, int32_t item) {
    const _KVX_FACE* welded = o.welded_faces ? o.welded_faces : o.faces;
    kvx_write_chunk(KVX_T_FACE, 0x63, welded, item, o.face_count);
    std::vector<_KVX_FACE> computed;
    const _KVX_FACE* neighbours = o.neighbours;
    if (!neighbours && o.face_count > 0) {
        computed.resize(size_t(o.face_count));
        // The computed list lives in the local vector, which stays alive until the chunk below is
        // written.
        kvx_neighbours_of(welded, o.face_count, computed.data());
        neighbours = computed.data();
    }
    kvx_write_chunk(KVX_T_FACE, 0x56, neighbours, item, o.face_count);
}

void write_chunks(std::initializer_list<uint8_t> ids, int32_t item, const void* record) {
    for (uint8_t id : ids) {
        const Chunk& c = *find_chunk(id);
        // Count chunks (MATERIALS, OBJECTS) go through the scalar path and write the count as a
        // single int32.
        if (c.kind == ARRAY) {
            write_array(c, item, record);
        } else {
            write_scalar(c.type, id, item, record, c.field);
        }
    }
}

}  // namespace

void kvx_read_chunk(_KVX_SCENE& scene, uint8_t type, uint8_t id) {
    uint8_t head[16];
    // After the 4-byte marker come count, size, packed length and item index, each a little-endian
    // 32-bit word.
    kvx_io_read(scene_file, head, sizeof head);
    int32_t count = static_cast<int32_t>(read_u32_le(head));
    int32_t size = static_cast<int32_t>(read_u32_le(head + 4));
    int32_t packed = static_cast<int32_t>(read_u32_le(head + 8));
    int32_t item = static_cast<int32_t>(read_u32_le(head + 12));
    // An unknown type has no element size and never matches.
    if (type >= KVX_ELEMENT_TYPES || int64_t(kvx_element_size[type]) * count != size) {
        kvx_log("Chunk size corruption !");
    }
    if (packed != 0) {
        // Packed chunks are skipped by their packed length and never stored.
        kvx_io_skip(scene_file, packed);
        return;
    }
    // A negative size, or one beyond the file's end, cannot be read: the program stops before
    // anything is allocated for it.
    if (size < 0 || size > kvx_io_remaining(scene_file)) run_error(RTE_DISK_READ);
    std::vector<uint8_t> data(static_cast<size_t>(size));
    kvx_io_read(scene_file, data.data(), size);
    store_chunk(scene, id, item, data.data(), size);
}

void kvx_scene_load(_KVX_SCENE& scene, const short_string& name) {
    unit_log("[kvx] load: " + name);
    if (!kvx_io_open_read(scene_file, name)) kvx_log("File (" + name + ") not found.");
    // The scene is reset before reading, so anything the file does not supply stays
    // value-initialised.
    scene = _KVX_SCENE{};
    uint8_t group[4];
    do {
        // Markers are searched in 4-byte steps counted from the end of the previous chunk, so a
        // chunk must start at a multiple of 4 bytes from there.
        kvx_io_read(scene_file, group, 4);
        while (!(group[0] == 'Z' && group[1] == 'Q') && !kvx_io_eof(scene_file))
            kvx_io_read(scene_file, group, 4);
        // Checked again because the inner loop can stop at end of file without finding a marker.
        if (group[0] == 'Z' && group[1] == 'Q') kvx_read_chunk(scene, group[2], group[3]);
    } while (!kvx_io_eof(scene_file));
    kvx_io_close(scene_file);
    // Files of versions 1.0 and 1.1 skip the neighbour check.
    bool old_file = scene.version_major == 1 && scene.version_minor < 2;
    if (!scene_consistent(scene, old_file)) run_error(RTE_DISK_READ);
    // Preparation runs only after the consistency check has passed.
    kvx_scene_prepare(scene);
}

void kvx_write_chunk(uint8_t type, uint8_t id, const void* data, int32_t item, int32_t count) {
    int32_t width = width_of(type);
    // A negative count is written as an empty chunk.
    int32_t n = count > 0 ? count : 0;
    // The 20-byte head holds the marker, type, id, count, byte size, a packed length of 0 (so
    // loading reads the data) and the item index.
    uint8_t head[20] = {'Z', 'Q', type, id};
    write_u32_le(head + 4, static_cast<uint32_t>(n));
    write_u32_le(head + 8, static_cast<uint32_t>(n * width));
    write_u32_le(head + 12, 0);
    write_u32_le(head + 16, static_cast<uint32_t>(item));
    kvx_io_write(scene_file, head, sizeof head);
    std::vector<uint8_t> bytes(static_cast<size_t>(n) * static_cast<size_t>(width));
    const uint8_t* in = static_cast<const uint8_t*>(data);
    // With null data, n elements of zero bytes are written, so the stored size still matches the
    // count.
    if (in) {
        for (int32_t k = 0; k < n; ++k)
            encode_element(type, in + size_t(k) * width, bytes.data() + size_t(k) * width);
    }
    kvx_io_write(scene_file, bytes.data(), static_cast<int64_t>(bytes.size()));
}

void kvx_scene_save(const _KVX_SCENE& scene, const short_string& name) {
    // A copy, so the chunk count and format version are stamped without changing the caller's
    // scene.
    _KVX_SCENE head = scene;  // for the chunk count and the engine's version
    // This total goes into the 0x57 chunk and adds one for each optional array chunk written
    // below.
    int32_t chunks = 12 + 22 * scene.material_count;
    for (int32_t o = 0; o < scene.object_count; ++o) {
        const _KVX_OBJECT& obj = scene.objects[o];
        chunks += 33 + (obj.has_colors ? 1 : 0) + (obj.has_uvs ? 1 : 0) + (obj.has_normals ? 2 : 0) +
                  (obj.pos_key_count > 0) + (obj.rot_key_count > 0) + (obj.scale_key_count > 0);
    }
    chunks += (scene.cam_pos_key_count > 0) + (scene.cam_target_key_count > 0);
    for (const _KVX_LIGHT& l : scene.lights) chunks += 7 + (l.key_count > 0);
    head.saved_chunks = chunks;
    head.version_major = kvx_format_version.major;
    head.version_minor = kvx_format_version.minor;

    kvx_io_create(scene_file, name);
    // The scene's count chunks 0x05 and 0x06 come before every material and object chunk, which
    // loading needs.
    write_chunks({0x57, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x54, 0x5a}, 0,
                 &head);
    for (int32_t m = 0; m < scene.material_count; ++m) {
        write_chunks({0x0c, 0x0d, 0x0e, 0x0f, 0x10, 0x11, 0x12, 0x13, 0x14, 0x5c, 0x5d, 0x5e, 0x15,
                      0x16, 0x17, 0x18, 0x19, 0x1a, 0x52, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f, 0x20},
                     m, &scene.materials[m]);
    }
    for (int32_t o = 0; o < scene.object_count; ++o) {
        const _KVX_OBJECT& obj = scene.objects[o];
        write_chunks({0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x2b, 0x2c, 0x2d,
                      0x2e, 0x58, 0x59, 0x53, 0x2f, 0x30, 0x31, 0x5b, 0x5f, 0x60, 0x61, 0x62, 0x3b,
                      0x3c, 0x3d, 0x3e, 0x3f, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x32, 0x33, 0x34},
                     o, &obj);
        // The welded face and neighbour lists follow the face list (0x34) and are always written.
        write_face_lists(obj, o);
        // Colour, UV and normal arrays are written only when flagged, matching scene_consistent,
        // which requires them only when flagged.
        if (obj.has_colors) write_chunks({0x35}, o, &obj);
        if (obj.has_uvs) write_chunks({0x36}, o, &obj);
        if (obj.has_normals) write_chunks({0x37}, o, &obj);
        if (obj.pos_key_count > 0) write_chunks({0x38}, o, &obj);
        if (obj.rot_key_count > 0) write_chunks({0x39}, o, &obj);
        if (obj.scale_key_count > 0) write_chunks({0x3a}, o, &obj);
    }
    if (scene.cam_pos_key_count > 0) write_chunks({0x46}, 0, &scene);
    if (scene.cam_target_key_count > 0) write_chunks({0x47}, 0, &scene);
    // Every light slot is written, whether used or not.
    for (int32_t l = 0; l < KVX_LIGHTS; ++l) {
        write_chunks({0x48, 0x49, 0x4a, 0x4b, 0x4c, 0x4d, 0x4e}, l, &scene.lights[l]);
        if (scene.lights[l].key_count > 0) write_chunks({0x4f}, l, &scene.lights[l]);
    }
    kvx_io_close(scene_file);
}
