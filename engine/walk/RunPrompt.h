// The user prompt as the workers of a run see it: every message and question goes to the
// thread that started the run, one at a time and whole, while the asking worker waits;
// "Yes to all" and "No to all" answer every later same-name question of the run.
#pragma once

#include "Interfaces.h"
#include "WorkerPool.h"

#include <atomic>

namespace fanout {

class TRunPrompt : public IUserPrompt {
public:
    TRunPrompt(IUserPrompt& user, TWorkerPool* pool) : user_(user), pool_(pool) {}

    void Notice(const std::string& text) override;
    void NoticeDetails(const std::string& text, const std::string& details) override;
    bool AskYesNo(const std::string& text) override;
    TAnswer AskYesNoAll(const std::string& text) override;
    TAnswer AskSameName(const std::string& text, const TSameName& facts) override;
    bool ConfirmWarning(const std::string& text) override;
    void Warning(const std::string& text, const std::string& details) override;

private:
    template <class F> void OnRunThread(F&& f);
    // Asks through ask unless a "to all" answered already.
    template <class A> TAnswer ToAll(A&& ask);

    IUserPrompt& user_;
    TWorkerPool* pool_;
    std::atomic<int> toAll_{0}; // 0 nothing yet, 1 yes to all, 2 no to all
};

} // namespace fanout
