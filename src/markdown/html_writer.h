#pragma once

#include "markdown/block_model.h"

#include <QString>

namespace markdown {

// The block model written as HTML in the CommonMark/GFM test form, for the
// developer tool and the dialect tests. Text is escaped exactly as it is shown.
QString toHtml(const Document &doc);

} // namespace markdown
