// Keeping windows and tips on the screen: the area of the screen a widget is on that windows may
// use (the panels and task bars left out), a rectangle moved into that area, and a window sized
// to what it asks for or to what the area holds with the window's frame, whichever is smaller.
// Where a window or tip stands first is left to its owner; this unit only keeps it in view.
#pragma once

#include <QRect>
#include <QSize>

class QWidget;

namespace quorvia::ui {

// The available area of the screen that shows `widget`, or of the primary screen for a widget
// not on a screen yet; a 1280×800 area when the system names no screen at all.
QRect available_area(const QWidget* widget);

// `rect` moved, not resized, so that it lies within `area`; a rect wider or higher than the area
// keeps its left or top edge on the area's.
QRect kept_within(const QRect& rect, const QRect& area);

// The size of a window whose frame adds `frame` (the frame's size less the window's) to the
// window that asks for `wanted`, on `area`: each side the smaller of the two.
QSize fitted_size(const QSize& wanted, const QSize& frame, const QRect& area);

// Gives the top-level `window`, before it is shown, the size `wanted` or what its screen's
// available area holds, whichever is smaller, and `minimum` as its smallest size, held likewise.
// The window manager's frame is known only once the window is shown: at every showing, and when
// the frame arrives within two seconds after it, a frame that does not lie within the area
// shrinks the window by what it lacks and moves it back into the area. A window that fits is
// left alone, and so are its later moves and resizes.
void fit_window(QWidget* window, const QSize& wanted, const QSize& minimum);

}  // namespace quorvia::ui
