/*
 * Builds bundle, port and fake core in declaration order, because the core uses both.
 */
#include "support/fake_core_scene.h"

#include "support/fake_browser.h"

FakeCoreScene::FakeCoreScene() : port(freeLoopbackPort()), core(bundle, port, {"--write-key"}) {
    bundle.writeSettingsRunner(port);
    environment = interactiveEnvironment(bundle);
}
