#pragma once

#include "platform/controls.h"

#include <QWidget>

// The Qt widget behind an opaque handle of the portable headers.
inline QWidget* QtWidget(NativeWindow window) { return reinterpret_cast<QWidget*>(window); }

inline NativeWindow ToNativeWindow(QWidget* widget) { return reinterpret_cast<NativeWindow>(widget); }
