// The records of one loaded scene of the 3D engine: the scene, its materials, objects with
// their particle emitters, lights, keys and per-element arrays; the element types of the scene
// file; the engine's memory and log hooks. Plain data: the scene file fills it, the preparation
// derives the computed arrays, the configuration text overwrites chosen fields, the keyframe
// routines and the renderer read it.
#pragma once
#include <cstdint>

#include "demo/modules/shortstr.h"
#include "demo/modules/vector.h"

// One byte: 0 false, anything else true; the engine stores 1 for true.
using kvx_bool = uint8_t;

struct _KVX_RGB {
    float r, g, b;
};
struct _KVX_RGBA {
    float r, g, b, a;
};
struct _KVX_FOGPARAM {
    float density, start, end;
};
struct _KVX_PLANE {
    float a, b, c, d;
};
struct _KVX_TEXTCOORD {
    float u, v;
};
// Vertex indices of one triangle.
struct _KVX_FACE {
    int32_t i0, i1, i2;
};
// Four rows of four.
struct _KVX_MATRIX {
    float m[4][4];
};
// One key of a vector track; time on the axis the renderer is asked for a time on.
struct _KVX_KEYVECTOR {
    int32_t time;
    float x, y, z;
};
struct _KVX_KEYQUAT {
    int32_t time;
    float x, y, z, w;
};

// Largest element counts the engine addresses: arrays, materials and objects.
constexpr int32_t KVX_MAX_ARRAY = 500001;
constexpr int32_t KVX_MAX_MATERIALS = 5001;
constexpr int32_t KVX_MAX_OBJECTS = 8001;
constexpr int32_t KVX_LIGHTS = 8;

struct _KVX_LIGHT {
    short_string name;
    _KVX_VECTOR position;  // used when the light has no keys
    int32_t key_count;
    _KVX_RGB ambient, diffuse, specular;
    kvx_bool enabled;
    _KVX_KEYVECTOR* keys;
};

struct _KVX_MATERIAL {
    short_string name;
    short_string texture_name;  // relative to the texture folder; "$framebuffer$.jpg": the framebuffer
    float transparency;
    int32_t texture;  // GL name
    float u_tile, v_tile;
    uint8_t texture_bpp;  // 24 or 32
    kvx_bool textured;
    _KVX_RGB ambient, diffuse, specular;
    int32_t shine;
    short_string env_texture_name;
    kvx_bool env_map;
    int32_t env_texture;
    int32_t filter;  // 0 nearest, 1 linear, 2 mipmap nearest, 3 mipmap linear
    kvx_bool receive_light;
    float alpha_test;    // 0: none; else the reference of a greater-than test
    uint8_t depth_mode;  // 0 test and write, 1 test, 2 write, 3 neither
    uint8_t blend;       // 0 none, 1 one/one, 2 alpha, 3 inverse alpha, 4 colour
    uint8_t wrap;        // 1 clamp to edge, else repeat
    float constant_alpha;
    float flare_size;
    kvx_bool spare;
    uint8_t depth_func;  // 0 less, 1 less or equal, 2 equal, 3 greater, 4 greater or equal
    _KVX_RGB env_color;
    float env_alpha;
    kvx_bool env_alpha_blend;
};

struct _KVX_PARTICLEDATA {
    kvx_bool enabled;
    _KVX_VECTOR delta, spread;
    _KVX_RGB color, color_spread;
    uint8_t color_attrib;  // flags 1, 2, 4, 8
    float power, delta_power;
    int32_t new_per_frame;
    short_string texture_name;
    int32_t texture;
    float size;
};

struct _KVX_PARTICLE {
    kvx_bool free;
    _KVX_VECTOR position;
    _KVX_RGB color;
    _KVX_VECTOR velocity;
    uint8_t color_attrib;
    float power, delta_power;
    int32_t object;
};

struct _KVX_OBJECT {
    uint8_t strip_mode;  // 1: also a 16-bit strip for occluder drawing
    kvx_bool has_normals, has_uvs, has_colors;
    kvx_bool visible;
    short_string name;
    int32_t vertex_count, face_count;
    int32_t material;
    int32_t pos_key_count, rot_key_count, scale_key_count;
    int32_t strip_count;
    kvx_bool backface_cull;
    int32_t passno;
    uint8_t distance_cull;  // 0 always, 1 within cull_distance, else never
    int32_t index_vbo, vertex_vbo, normal_vbo, uv_vbo;
    _KVX_MATRIX matrix;  // stored, never applied
    _KVX_VECTOR pivot;
    _KVX_RGB flare_visibility;
    _KVX_PARTICLEDATA particle;
    kvx_bool spare1, spare2;
    _KVX_VECTOR angles;  // degrees about the pivot
    _KVX_VECTOR texture_scroll;
    uint16_t* strip;
    _KVX_FACE* faces;
    _KVX_FACE* welded_faces;  // the mesh's own numbering; only shared edges matter
    _KVX_VECTOR* vertices;
    _KVX_VECTOR* tangents;
    _KVX_VECTOR* binormals;
    _KVX_RGB* colors;
    _KVX_TEXTCOORD* uvs;
    _KVX_VECTOR* normals;
    _KVX_VECTOR* face_normals;
    _KVX_KEYVECTOR* pos_keys;
    _KVX_KEYQUAT* rot_keys;      // stored and saved, never evaluated
    _KVX_KEYVECTOR* scale_keys;  // stored and saved, never evaluated
    _KVX_PLANE* planes;          // allocated, never filled
    _KVX_FACE* neighbours;       // per face the face across each edge, or -1
    kvx_bool* lit;               // per face
    kvx_bool* contour;           // per face edge
    _KVX_VECTOR* face_centres;
    kvx_bool casts_shadow;
    kvx_bool brightness_applies;
    kvx_bool fog;
    uint8_t fog_mode;  // 0 linear, 1 exponential, 2 squared exponential
    _KVX_FOGPARAM fog_param;
    _KVX_RGBA fog_color;
};

struct _KVX_SCENE {
    int32_t saved_chunks;
    uint8_t version_major, version_minor;
    short_string name;
    int32_t spare;
    int32_t material_count, object_count;
    int32_t max_passno;
    float fov;  // vertical, radians
    float near, far;
    int32_t cam_pos_key_count, cam_target_key_count;
    int32_t max_object_faces;
    int32_t volume_quad_count;
    _KVX_MATERIAL* materials;
    _KVX_OBJECT* objects;
    _KVX_KEYVECTOR* cam_pos_keys;
    _KVX_KEYVECTOR* cam_target_keys;
    _KVX_VECTOR* cam_pos_ease;
    _KVX_VECTOR* cam_target_ease;
    _KVX_PARTICLE* particles;
    _KVX_VECTOR* volume_vertices;  // 12 per face of all objects
    _KVX_FACE* volume_indices;     // 6 per face of all objects
    int32_t volume_vertex_vbo, volume_index_vbo;
    _KVX_LIGHT lights[KVX_LIGHTS];
    void* spare_ptr;
    int32_t spare_int;
    int32_t particle_count;
    float cull_distance;
    float extrusion;
    float brightness;
};

// Element types of the scene file, by code 0..13.
enum : uint8_t {
    KVX_T_BYTE = 0,
    KVX_T_UINT8 = 1,
    KVX_T_UINT16 = 2,
    KVX_T_INT32 = 3,
    KVX_T_SINGLE = 4,
    KVX_T_TEXTCOORD = 5,
    KVX_T_VECTOR = 6,
    KVX_T_RGBA = 7,
    KVX_T_STRING = 8,
    KVX_T_FACE = 9,
    KVX_T_KEYVECTOR = 10,
    KVX_T_KEYQUAT = 11,
    KVX_T_MATRIX = 12,
    KVX_T_BOOLEAN = 13,
};
constexpr int32_t KVX_ELEMENT_TYPES = 14;

// Bytes of one element by type code; filled by kvx_element_size_init.
extern int32_t kvx_element_size[KVX_ELEMENT_TYPES];
void kvx_element_size_init();

// size bytes from the general heap, not cleared; the label is not used.
void* kvx_mem_get(int32_t size, const short_string& label);
// The engine's release hook: releases nothing.
void kvx_mem_release(void* block);
// One line to the framework log.
void kvx_log(const short_string& text);
