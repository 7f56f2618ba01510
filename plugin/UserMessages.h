#pragma once

// Errors the instrument reports to the user (a kit that cannot be loaded, an engine that cannot
// be created) arrive on the thread that found them. In a plug-in that thread may be the host's
// main thread or the kit loader's; neither may wait for a person to close a window. So the
// message is written to standard error at once and, where a display exists, shown in a window
// that the message thread opens later.

namespace zo::plugin {

// Routes the instrument's user messages for this plug-in binary; repeated calls do nothing.
void installUserMessages();

} // namespace zo::plugin
