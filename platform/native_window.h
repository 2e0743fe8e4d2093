#pragma once

// A window or control of the toolkit underneath, passed through the
// portable headers as an opaque handle; inside its back end it is the
// toolkit's own widget or window handle.
struct NativeWindowHandle;
using NativeWindow = NativeWindowHandle*;
