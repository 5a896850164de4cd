// The window's layout rule: each control keeps the distances of its anchored
// edges to the same edges of its parent when the parent is resized; a control
// anchored left and right (or top and bottom) stretches.
#pragma once

#include <vector>

class QWidget;

namespace quill {

enum Anchor : unsigned { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };

// a * b / c rounded to the nearest integer, halves away from zero: a design
// length scaled to the screen.
int mulDiv(int a, int b, int c);

class AnchorLayout {
public:
    // Records a widget's current distances to its parent's edges (again, for
    // a widget already recorded).
    void anchor(QWidget* widget, unsigned anchors);
    // Places the recorded children of parent by their anchors.
    void apply(QWidget* parent);

private:
    struct Anchored {
        QWidget* widget;
        unsigned anchors;
        int left, top, right, bottom; // distances to the parent's edges
    };
    std::vector<Anchored> anchored_;
};

} // namespace quill
