#pragma once
// X servers claim a display number with a lock file, /tmp/.X<n>-lock, holding their pid. A server
// that is killed leaves its lock and socket behind. A server run by root leaves them where one run
// by another user may not remove them (/tmp is sticky), and wlroots' XWayland looks only at :0 to
// :32: once those are all claimed by servers long gone, sway runs without XWayland.
namespace brimvale::testing {

// Removes the lock and socket of every display in [first, last] whose server has gone: the pid in
// the lock is no process, or a process started after the lock was written (the pid used again).
void clear_stale_x_locks(int first, int last);

}  // namespace brimvale::testing
