#pragma once

namespace qvrn::GuiDispatcher {

// Makes MainThread::run reach the Qt GUI thread: inline when called there, otherwise posted
// to it in order without waiting. Call once the QApplication exists.
void install();

// Back to inline running on every thread, for quitting: once work is cancelled, nothing may
// post to a GUI thread that no longer runs its event loop.
void uninstall();

}  // namespace qvrn::GuiDispatcher
