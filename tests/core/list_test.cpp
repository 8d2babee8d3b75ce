/*
 * Checks the framework's doubly linked list of data pointers: adding at either end, removing by
 * data, freeing, and the codes for invalid arguments. sys_mem_live_count shows that no node
 * outlives the list.
 */
#include <gtest/gtest.h>

#include <vector>

#include "framework/core/list.h"
#include "framework/core/log.h"
#include "framework/core/mem.h"

namespace {

// Walks forward, checking that each node's back link points to the node before it, and returns the
// data pointers in order.
std::vector<int*> contents(SYS_List_p head) {
    std::vector<int*> out;
    SYS_List_p prev = nullptr;
    for (SYS_List_p n = head; n; n = n->next) {
        EXPECT_EQ(n->prev, prev);  // back links agree with forward links
        out.push_back(static_cast<int*>(n->data));
        prev = n;
    }
    return out;
}

TEST(List, AddRemoveFree) {
    int a = 1, b = 2, c = 3;
    int32_t before = sys_mem_live_count();
    SYS_List_p list = SYS_ListAddLast(nullptr, &a);  // empty list: the new node is the head
    ASSERT_NE(list, nullptr);
    list = SYS_ListAddFirst(list, &b);
    list = SYS_ListAddLast(list, &c);
    list = SYS_ListAddLast(list, &b);
    EXPECT_EQ(contents(list), (std::vector<int*>{&b, &a, &c, &b}));

    // Removal matches by data pointer and takes only its first match, so the later &b stays.
    list = SYS_ListRemove(list, &b);  // only the first occurrence
    EXPECT_EQ(contents(list), (std::vector<int*>{&a, &c, &b}));
    list = SYS_ListRemove(list, &c);  // from the middle
    EXPECT_EQ(contents(list), (std::vector<int*>{&a, &b}));
    int absent = 0;
    list = SYS_ListRemove(list, &absent);
    EXPECT_EQ(SYS_GetError(), 0);
    EXPECT_EQ(contents(list), (std::vector<int*>{&a, &b}));
    // The live count back at its start value shows that SYS_ListFree released every node.
    EXPECT_EQ(SYS_ListFree(list), 0);
    EXPECT_EQ(sys_mem_live_count(), before);

    list = SYS_ListAddFirst(nullptr, &a);
    list = SYS_ListRemove(list, &a);  // the only element: empty list, no code
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(SYS_GetError(), 0);
    EXPECT_EQ(sys_mem_live_count(), before);
}

TEST(List, InvalidArguments) {
    int a = 1;
    int32_t before = sys_mem_live_count();
    // Null data is refused before any node is made, as is removing from an empty list;
    // SYS_ListFree of null returns -1.
    EXPECT_EQ(SYS_ListAddFirst(nullptr, nullptr), nullptr);
    EXPECT_EQ(SYS_GetError(), ERR_INVALID_ARGUMENT);
    EXPECT_EQ(SYS_ListAddLast(nullptr, nullptr), nullptr);
    EXPECT_EQ(SYS_GetError(), ERR_INVALID_ARGUMENT);
    EXPECT_EQ(SYS_ListRemove(nullptr, &a), nullptr);
    EXPECT_EQ(SYS_GetError(), ERR_INVALID_ARGUMENT);
    EXPECT_EQ(SYS_ListFree(nullptr), -1);
    EXPECT_EQ(SYS_GetError(), ERR_INVALID_ARGUMENT);
    EXPECT_EQ(sys_mem_live_count(), before);  // nothing was allocated
}

}  // namespace
