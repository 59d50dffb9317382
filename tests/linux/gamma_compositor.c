/* A stand-in Wayland compositor for the gamma family on wlroots: one
 * wl_output (GAMMA-1, 1920x1080 at 0,0) and zwlr_gamma_control_manager_v1,
 * as the protocol describes them. No compositor here has gamma: wlroots'
 * headless and nested backends fail every control.
 *
 * usage: gamma_compositor SOCKET_PATH LOG_PATH GAMMA_SIZE [failing]
 *
 * It listens on SOCKET_PATH and writes one line per event to LOG_PATH,
 * flushed at once: "ready", "control" (one given), "refused" (failed, as
 * while another holds the output's, or always when started `failing`),
 * "set N v0 v1 ... v(3N-1)" (a table received, red, green then blue),
 * "bad-table" (of the wrong size; failed), "restored" (the control holding
 * a table destroyed, or its client gone: the output's own ramp is back).
 * It runs until SIGTERM. */
#define _GNU_SOURCE
#include <errno.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wayland-server.h>

#include "wlr-gamma-control-unstable-v1-server-protocol.h"

static FILE *logFile;
static uint32_t gammaSize;
static int failing;
static struct wl_resource *holder; /* the control that has the output */
static int holderSet;              /* whether it set a table */

static void note(const char *text)
{
    fputs(text, logFile);
    fputc('\n', logFile);
    fflush(logFile);
}

static void controlGone(struct wl_resource *resource)
{
    if (resource != holder)
        return;
    if (holderSet)
        note("restored");
    holder = NULL;
    holderSet = 0;
}

static void setGamma(struct wl_client *client, struct wl_resource *resource, int32_t fd)
{
    (void)client;
    const size_t bytes = 3 * (size_t)gammaSize * sizeof(uint16_t);
    uint16_t *table = malloc(bytes + 1);
    ssize_t got = table != NULL ? pread(fd, table, bytes + 1, 0) : -1;
    close(fd);
    if (resource != holder) {
        free(table);
        return; /* an inert control: ignored, as wlroots does */
    }
    if (got != (ssize_t)bytes) {
        note("bad-table");
        zwlr_gamma_control_v1_send_failed(resource);
        holder = NULL;
        holderSet = 0;
        free(table);
        return;
    }
    fprintf(logFile, "set %u", gammaSize);
    for (size_t i = 0; i < 3 * (size_t)gammaSize; ++i)
        fprintf(logFile, " %u", table[i]);
    fputc('\n', logFile);
    fflush(logFile);
    holderSet = 1;
    free(table);
}

static void destroyResource(struct wl_client *client, struct wl_resource *resource)
{
    (void)client;
    wl_resource_destroy(resource);
}

static const struct zwlr_gamma_control_v1_interface controlImplementation = {
    .set_gamma = setGamma,
    .destroy = destroyResource,
};

static void getGammaControl(struct wl_client *client, struct wl_resource *manager, uint32_t id,
                            struct wl_resource *output)
{
    (void)output;
    struct wl_resource *control = wl_resource_create(
        client, &zwlr_gamma_control_v1_interface, wl_resource_get_version(manager), id);
    if (control == NULL) {
        wl_client_post_no_memory(client);
        return;
    }
    wl_resource_set_implementation(control, &controlImplementation, NULL, controlGone);
    if (failing || holder != NULL) {
        note("refused");
        zwlr_gamma_control_v1_send_failed(control);
        return;
    }
    holder = control;
    holderSet = 0;
    note("control");
    zwlr_gamma_control_v1_send_gamma_size(control, gammaSize);
}

static const struct zwlr_gamma_control_manager_v1_interface managerImplementation = {
    .get_gamma_control = getGammaControl,
    .destroy = destroyResource,
};

static void bindManager(struct wl_client *client, void *data, uint32_t version, uint32_t id)
{
    (void)data;
    struct wl_resource *resource =
        wl_resource_create(client, &zwlr_gamma_control_manager_v1_interface, version, id);
    if (resource == NULL) {
        wl_client_post_no_memory(client);
        return;
    }
    wl_resource_set_implementation(resource, &managerImplementation, NULL, NULL);
}

static void releaseOutput(struct wl_client *client, struct wl_resource *resource)
{
    (void)client;
    wl_resource_destroy(resource);
}

static const struct wl_output_interface outputImplementation = {.release = releaseOutput};

static void bindOutput(struct wl_client *client, void *data, uint32_t version, uint32_t id)
{
    (void)data;
    struct wl_resource *resource = wl_resource_create(client, &wl_output_interface, version, id);
    if (resource == NULL) {
        wl_client_post_no_memory(client);
        return;
    }
    wl_resource_set_implementation(resource, &outputImplementation, NULL, NULL);
    wl_output_send_geometry(resource, 0, 0, 520, 290, WL_OUTPUT_SUBPIXEL_UNKNOWN, "Zentor",
                            "Stand-in", WL_OUTPUT_TRANSFORM_NORMAL);
    wl_output_send_mode(resource, WL_OUTPUT_MODE_CURRENT | WL_OUTPUT_MODE_PREFERRED, 1920, 1080,
                        60000);
    if (version >= WL_OUTPUT_SCALE_SINCE_VERSION)
        wl_output_send_scale(resource, 1);
    if (version >= WL_OUTPUT_NAME_SINCE_VERSION)
        wl_output_send_name(resource, "GAMMA-1");
    if (version >= WL_OUTPUT_DONE_SINCE_VERSION)
        wl_output_send_done(resource);
}

static int stop(int signal, void *data)
{
    (void)signal;
    wl_display_terminate(data);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: %s SOCKET_PATH LOG_PATH GAMMA_SIZE [failing]\n", argv[0]);
        return 2;
    }
    gammaSize = (uint32_t)strtoul(argv[3], NULL, 10);
    failing = argc > 4 && strcmp(argv[4], "failing") == 0;
    logFile = fopen(argv[2], "w");
    if (logFile == NULL || gammaSize == 0)
        return 2;

    struct wl_display *display = wl_display_create();
    if (display == NULL)
        return 1;
    /* wl_display_add_socket takes a name in XDG_RUNTIME_DIR; a path is put
     * there by its folder. */
    char *path = strdup(argv[1]);
    char *slash = strrchr(path, '/');
    if (slash == NULL)
        return 2;
    *slash = '\0';
    setenv("XDG_RUNTIME_DIR", path, 1);
    if (wl_display_add_socket(display, slash + 1) != 0) {
        fprintf(stderr, "no socket %s: %s\n", argv[1], strerror(errno));
        return 1;
    }
    free(path);
    if (wl_global_create(display, &wl_output_interface, 4, NULL, bindOutput) == NULL ||
        wl_global_create(display, &zwlr_gamma_control_manager_v1_interface, 1, NULL,
                         bindManager) == NULL)
        return 1;
    struct wl_event_loop *loop = wl_display_get_event_loop(display);
    struct wl_event_source *term = wl_event_loop_add_signal(loop, SIGTERM, stop, display);
    note("ready");
    wl_display_run(display);
    wl_event_source_remove(term);
    wl_display_destroy_clients(display);
    wl_display_destroy(display);
    fclose(logFile);
    return 0;
}
