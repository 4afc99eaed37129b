#pragma once

namespace vantorel::app {

// Qt's media backend (GStreamer) rebuilds its plugin registry in a forked helper the first time a
// player is made after the plugins changed (a first start, an update). A fork runs OpenBLAS's
// fork handler, which waits for its threads to quit, and a thread finishing a product at that
// moment never does: the window would hang while a description runs. The scan runs in this
// process instead, unless GST_REGISTRY_FORK is already set. Call before the first player is
// made, from the start of main where no other thread reads the environment yet; later calls
// change nothing.
void keepMediaScansInProcess();

}  // namespace vantorel::app
