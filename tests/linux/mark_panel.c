/* Marks outputs of the X server on $DISPLAY as built-in panels: their
 * RandR property ConnectorType becomes the atom Panel, which is how a
 * compositor tells a notebook's own panel. xrandr can't do it: it sets only
 * properties that exist already.
 *
 * usage: mark_panel OUTPUT...   (exit status 0 when every one was marked) */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

static xcb_atom_t atom(xcb_connection_t *c, const char *name)
{
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, (uint16_t)strlen(name), name), NULL);
    xcb_atom_t value = reply != NULL ? reply->atom : XCB_ATOM_NONE;
    free(reply);
    return value;
}

/* The output of that name on the first screen, or XCB_NONE. */
static xcb_randr_output_t find_output(xcb_connection_t *c, xcb_window_t root, const char *name)
{
    xcb_randr_output_t found = XCB_NONE;
    xcb_randr_get_screen_resources_reply_t *resources = xcb_randr_get_screen_resources_reply(
        c, xcb_randr_get_screen_resources(c, root), NULL);
    if (resources == NULL)
        return XCB_NONE;
    const xcb_randr_output_t *outputs = xcb_randr_get_screen_resources_outputs(resources);
    for (int i = 0; i < xcb_randr_get_screen_resources_outputs_length(resources) && !found; ++i) {
        xcb_randr_get_output_info_reply_t *info = xcb_randr_get_output_info_reply(
            c, xcb_randr_get_output_info(c, outputs[i], XCB_CURRENT_TIME), NULL);
        if (info == NULL)
            continue;
        const int length = xcb_randr_get_output_info_name_length(info);
        if (length == (int)strlen(name) &&
            memcmp(xcb_randr_get_output_info_name(info), name, (size_t)length) == 0)
            found = outputs[i];
        free(info);
    }
    free(resources);
    return found;
}

int main(int argc, char **argv)
{
    xcb_connection_t *c = xcb_connect(NULL, NULL);
    if (xcb_connection_has_error(c)) {
        fprintf(stderr, "mark_panel: cannot connect to the X server\n");
        return 1;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_atom_t property = atom(c, "ConnectorType");
    const xcb_atom_t panel = atom(c, "Panel");
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        const xcb_randr_output_t output = find_output(c, root, argv[i]);
        if (output == XCB_NONE) {
            fprintf(stderr, "mark_panel: no output %s\n", argv[i]);
            status = 1;
            continue;
        }
        xcb_generic_error_t *error = xcb_request_check(
            c, xcb_randr_change_output_property_checked(c, output, property, XCB_ATOM_ATOM, 32,
                                                        XCB_PROP_MODE_REPLACE, 1, &panel));
        if (error != NULL) {
            fprintf(stderr, "mark_panel: %s refused, X error %d\n", argv[i], error->error_code);
            free(error);
            status = 1;
        }
    }
    xcb_disconnect(c);
    return status;
}
