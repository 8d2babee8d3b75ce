// A small library for the dynamic-library tests.
extern "C" int vxdl_answer() { return 42; }
