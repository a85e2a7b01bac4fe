#pragma once

namespace markdown {

// Lets screen readers read the custom-painted preview as a read-only document.
void installAccessibleFactory();

} // namespace markdown
