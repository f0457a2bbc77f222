// The REST server's lifetime.
#include "remote/OrvaneRestService.h"

namespace
{
// Exists before the application object and outlives it.
const std::shared_ptr<OrvaneRestService> g_sharedInstance = std::make_shared<OrvaneRestService>();
} // namespace

OrvaneRestService::~OrvaneRestService()
{
    OrvaneRestService::stop();
}

std::shared_ptr<OrvaneRestService> OrvaneRestService::getSharedInstance()
{
    return g_sharedInstance;
}

bool OrvaneRestService::start()
{
    const std::lock_guard<std::mutex> lock (m_lifecycleLock);
    m_running = true;
    return true;
}

void OrvaneRestService::stop()
{
    const std::lock_guard<std::mutex> lock (m_lifecycleLock);
    m_running = false;
}
