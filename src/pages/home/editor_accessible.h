#pragma once

// Makes assistive tools read the editor's text(): the document holds the machinery's own
// separators (the cuts of long lines, the joints of lines that share a block), which the
// toolkit's interface would read out and count in every offset after them.
void installEditorAccessibleFactory();
