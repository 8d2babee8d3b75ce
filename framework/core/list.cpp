/*
 * Keeps doubly linked lists whose head node stands for the list: each call takes the current head
 * and returns the new one, which callers must store. Nodes come from the tracked allocator; the
 * data they point to is never freed here.
 */
#include "framework/core/list.h"

#include "framework/core/log.h"
#include "framework/core/mem.h"

namespace {

SYS_List_p new_node(void* data, const char* label) {
    auto* node = static_cast<SYS_List_p>(SYS_MemGet(sizeof(SYS_List_t), label));
    if (node) node->data = data;
    return node;
}

}  // namespace

SYS_List_p SYS_ListAddFirst(SYS_List_p head, void* data) {
    SYS_ClearError();
    if (!data) return sys_fail_null(ERR_INVALID_ARGUMENT);
    SYS_List_p node = new_node(data, "SYS_ListAddFirst");
    if (!node) return sys_fail_null(ERR_NO_MEMORY);
    node->next = head;
    if (head) head->prev = node;
    return node;
}

SYS_List_p SYS_ListAddLast(SYS_List_p head, void* data) {
    SYS_ClearError();
    if (!data) return sys_fail_null(ERR_INVALID_ARGUMENT);
    SYS_List_p node = new_node(data, "SYS_ListAddLast");
    if (!node) return sys_fail_null(ERR_NO_MEMORY);
    if (!head) return node;
    SYS_List_p last = head;
    while (last->next) last = last->next;
    last->next = node;
    node->prev = last;
    return head;
}

SYS_List_p SYS_ListRemove(SYS_List_p head, void* data) {
    SYS_ClearError();
    // Only the first node holding data is removed; when no node holds it, the list comes back
    // unchanged.
    if (!head || !data) return sys_fail_null(ERR_INVALID_ARGUMENT);
    for (SYS_List_p node = head; node; node = node->next) {
        if (node->data != data) continue;
        if (node->prev) node->prev->next = node->next;
        if (node->next) node->next->prev = node->prev;
        if (node == head) head = node->next;
        SYS_MEM_FREE(node);
        break;
    }
    return head;
}

int32_t SYS_ListFree(SYS_List_p head) {
    SYS_ClearError();
    if (!head) return sys_fail(ERR_INVALID_ARGUMENT);
    while (head) {
        SYS_List_p next = head->next;
        SYS_MEM_FREE(head);
        head = next;
    }
    return 0;
}
