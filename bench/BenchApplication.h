// The window benchmarks share the tests' one Qt application object.
#pragma once

#include "support/QtApplication.h"

namespace quill::bench {

inline QApplication& application() { return quill::test::app(); }

} // namespace quill::bench
