#include "NullSink.h"

#include "TestSupport.h"

#include <unistd.h>

namespace testsupport {

OwnNullSink::OwnNullSink(const std::string& prefix) : name(prefix + std::to_string(getpid()))
{
    const ProcessResult loaded = RunProcess({"pactl", "load-module", "module-null-sink", "sink_name=" + name, "rate=48000"});
    if (loaded.exitCode == 0)
        m_module = loaded.out.substr(0, loaded.out.find_first_of("\r\n"));
    else
        error = loaded.err;
}

OwnNullSink::~OwnNullSink()
{
    if (Loaded())
        RunProcess({"pactl", "unload-module", m_module});
}

} // namespace testsupport
