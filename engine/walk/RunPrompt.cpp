/*
 * Sends every prompt call to the run's thread through the pool, or calls it in place when there is
 * no pool, as in a dry run. The lambdas capture by reference, which holds because the asking
 * worker waits until its call has run. ToAll keeps a run-wide "to all" answer in an atomic.
 */
#include "RunPrompt.h"

namespace fanout {

template <class F> void TRunPrompt::OnRunThread(F&& f)
{
    if (!pool_) {
        f();
        return;
    }
    // The callable is copied into a std::function, the type the pool's Call takes.
    const std::function<void()> call = f;
    pool_->Call(call);
}

void TRunPrompt::Notice(const std::string& text)
{
    OnRunThread([&] { user_.Notice(text); });
}

void TRunPrompt::NoticeDetails(const std::string& text, const std::string& details)
{
    OnRunThread([&] { user_.NoticeDetails(text, details); });
}

bool TRunPrompt::AskYesNo(const std::string& text)
{
    bool yes = false;
    OnRunThread([&] { yes = user_.AskYesNo(text); });
    return yes;
}

template <class A> TAnswer TRunPrompt::ToAll(A&& ask)
{
    // No is only the initial value; the lambda sets the answer on every path.
    TAnswer answer = TAnswer::No;
    OnRunThread([&] {
        // Decided on the run's thread: a "to all" given while this question waited counts.
        switch (toAll_.load()) {
        case 1: answer = TAnswer::Yes; return;
        case 2: answer = TAnswer::No; return;
        default: break;
        }
        answer = ask();
        // Only the "to all" answers are stored; later askers then get plain Yes or No, never
        // YesToAll or NoToAll.
        if (answer == TAnswer::YesToAll)
            toAll_.store(1);
        else if (answer == TAnswer::NoToAll)
            toAll_.store(2);
    });
    return answer;
}

TAnswer TRunPrompt::AskYesNoAll(const std::string& text)
{
    return ToAll([&] { return user_.AskYesNoAll(text); });
}

TAnswer TRunPrompt::AskSameName(const std::string& text, const TSameName& facts)
{
    return ToAll([&] { return user_.AskSameName(text, facts); });
}

bool TRunPrompt::ConfirmWarning(const std::string& text)
{
    bool yes = false;
    OnRunThread([&] { yes = user_.ConfirmWarning(text); });
    return yes;
}

void TRunPrompt::Warning(const std::string& text, const std::string& details)
{
    OnRunThread([&] { user_.Warning(text, details); });
}

} // namespace fanout
