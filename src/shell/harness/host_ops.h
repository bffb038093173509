#pragma once
// The control ops the harness host registers for itself (see docs/harness.md).
#include "shell/harness/harness_host.h"

namespace brimvale::shell::harness {

void register_host_ops(HarnessHost& host, HarnessHost::Impl& state);

}  // namespace brimvale::shell::harness
