// Doubly linked lists of untyped data pointers; a list is its head node.
#pragma once
#include <cstdint>

struct SYS_List_t;
using SYS_List_p = SYS_List_t*;
struct SYS_List_t {
    void* data;
    SYS_List_p prev;
    SYS_List_p next;
};

SYS_List_p SYS_ListAddFirst(SYS_List_p head, void* data);
SYS_List_p SYS_ListAddLast(SYS_List_p head, void* data);
SYS_List_p SYS_ListRemove(SYS_List_p head, void* data);
int32_t SYS_ListFree(SYS_List_p head);
