#include "storage/user_prompts.h"

#include <mutex>

namespace storage {
namespace {

std::mutex promptsLock;  // guards installedPrompts
std::shared_ptr<UserPrompts> installedPrompts;

}  // namespace

void SetUserPrompts(std::shared_ptr<UserPrompts> prompts)
{
    std::lock_guard<std::mutex> lock(promptsLock);
    installedPrompts = std::move(prompts);
}

std::shared_ptr<UserPrompts> GetUserPrompts()
{
    std::lock_guard<std::mutex> lock(promptsLock);
    return installedPrompts;
}

}  // namespace storage
