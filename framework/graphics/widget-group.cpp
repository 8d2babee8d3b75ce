/*
 * A GROUP widget lists member ids from its WID attributes and forwards draw, show, hide, enable
 * and disable to them. group_init counts the WID names, allocates one int per member and fills the
 * list in a second pass. group_event looks each id up in the widget's set and changes the member's
 * flags. A nested group instead gets the event through wdg_send_event, under a depth limit shared
 * by all groups.
 */
#include <strings.h>

#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "framework/graphics/utils.h"
#include "framework/graphics/widget-types.h"

int32_t group_init(widget_item_t* widget, int32_t count, char** names, char** values) {
    widget->type_code = WDG_GROUP;
    if (wdgParseAttributes(widget, count, names, values, 1) != 0) return -1;
    int32_t members = 0;
    // strcasecmp makes WID match in any letter case.
    for (int32_t i = 0; i < count; i++)
        if (strcasecmp(names[i], "WID") == 0) members++;
    // A group needs at least one member: no block can be had for none.
    if (members == 0) return sys_fail(ERR_NO_MEMORY);
    widget->members =
        static_cast<int32_t*>(SYS_MemGet(members * static_cast<int32_t>(sizeof(int32_t)), "WID list"));
    if (!widget->members) return sys_fail(ERR_NO_MEMORY);
    // The second pass relies on member_count being zero on entry, so it writes exactly the slots
    // counted above.
    for (int32_t i = 0; i < count; i++)
        if (strcasecmp(names[i], "WID") == 0)
            widget->members[widget->member_count++] = wdg_parse_int(values[i]);
    SYS_LogLevel(2, "[widget][group][%s:%d:%s()]  - new widget: %s (%d) : id: %d\n", SYS_HERE, "GROUP",
                 WDG_GROUP, widget->id);
    return 0;
}

namespace {

// Groups that name themselves or each other would pass an event round for ever.
constexpr int32_t kMaxNesting = 16;
// One counter serves all groups, so the limit bounds the depth of the whole chain of sends. At the
// limit the nested group is skipped, but the walk still stops there.
int32_t nesting = 0;

}  // namespace

int32_t group_event(widget_item_t* widget, wm_event_t* event) {
    switch (event->type) {
        case WDG_EVENT_DRAW:
        case WDG_EVENT_SHOW:
        case WDG_EVENT_HIDE:
        case WDG_EVENT_ENABLE:
        case WDG_EVENT_DISABLE:
            for (int32_t i = 0; i < widget->member_count; i++) {
                widget_item_t* member = wdgFindById(widget->set, widget->members[i]);
                // Ids not found in the set are passed over.
                if (!member) continue;
                if (member->type_code == WDG_GROUP) {
                    // A nested group takes the event and ends this group's walk.
                    if (nesting < kMaxNesting) {
                        nesting++;
                        wdg_send_event(member, event->type);
                        nesting--;
                    }
                    break;
                }
                // DRAW changes no member flags and only has an effect through nested groups.
                if (event->type == WDG_EVENT_SHOW) member->visible = 1;
                if (event->type == WDG_EVENT_HIDE) member->visible = 0;
                if (event->type == WDG_EVENT_ENABLE) member->disabled = 0;
                if (event->type == WDG_EVENT_DISABLE) member->disabled = 1;
            }
            return 0;
        case WDG_EVENT_DESTROY:
            SYS_MEM_FREE(widget->members);
            return 0;
        default:
            return 0;
    }
}
