/* Asks the Wayland compositor for an activation token, as a launcher does before it starts a program,
   and prints it: the test then hands it to a launch in XDG_ACTIVATION_TOKEN. */
#include <stdio.h>
#include <string.h>
#include <wayland-client.h>

#include "xdg-activation-v1-client-protocol.h"

/* Set by global() during the roundtrip in main(), and still null afterwards when the compositor
   does not offer the interface. */
static struct xdg_activation_v1* activation;
static int done;

static void global(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                   uint32_t version) {
    (void)data;
    (void)version;
    if (strcmp(interface, xdg_activation_v1_interface.name) == 0)
        activation = wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1);
}

/* libwayland aborts on an event whose listener slot is null, so removals need a handler although
   nothing is done about them. */
static void globalRemoved(void* data, struct wl_registry* registry, uint32_t name) {
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener registry_listener = {global, globalRemoved};

static void tokenDone(void* data, struct xdg_activation_token_v1* token, const char* text) {
    (void)data;
    (void)token;
    (void)printf("%s\n", text);
    (void)fflush(stdout);
    done = 1;
}

static const struct xdg_activation_token_v1_listener token_listener = {tokenDone};

int main(void) {
    struct wl_display* display = wl_display_connect(NULL);
    if (!display) {
        (void)fputs("activation-token: no Wayland display\n", stderr);
        return 1;
    }
    struct wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, NULL);
    /* The globals arrive as events: the roundtrip returns once the compositor has sent them and
       global() has seen them, so activation can be tested next. */
    wl_display_roundtrip(display);
    if (!activation) {
        (void)fputs("activation-token: the compositor has no xdg_activation_v1\n", stderr);
        return 1;
    }
    struct xdg_activation_token_v1* token = xdg_activation_v1_get_activation_token(activation);
    xdg_activation_token_v1_add_listener(token, &token_listener, NULL);
    xdg_activation_token_v1_commit(token);
    /* Each dispatch blocks until events come. The loop ends when tokenDone has printed the token,
       or on -1 when the connection fails; done is then still 0 and the exit status is 1. */
    while (!done && wl_display_dispatch(display) != -1) {
    }
    xdg_activation_token_v1_destroy(token);
    xdg_activation_v1_destroy(activation);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return done ? 0 : 1;
}
