#pragma once

#include <atomic>
#include <functional>

// Runs work on a worker thread and returns once it has ended, while the
// calling interface thread keeps the windows painted, shows the busy
// cursor and drops user input. When the user closes the main window
// meanwhile, stopRequested turns true; work then ends soon, and the
// program ends once the handler that called this returns.
void RunWhileResponsive(const std::function<void(const std::atomic<bool>& stopRequested)>& work);
