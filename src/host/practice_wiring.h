#pragma once

#include <functional>
#include <memory>

#include "core/practice/session.h"
#include "host/host.h"

namespace quorvo::host {

// The practice session of the process, published as "practiceSession", with one
// command per intent of the Practice view; the profile switch guard consults it.
// Install after the learning data, the model access, the account, the sync and the
// profile switch guard.
void installPractice(Host& host);

std::shared_ptr<practice::PracticeSession> practiceSession(const Host& host);

// What the Practice view starts (not waited for) each time it opens: a run of the
// sync store unless another run is set here.
void setPracticeSyncRun(const Host& host, std::function<void()> run);

}  // namespace quorvo::host
