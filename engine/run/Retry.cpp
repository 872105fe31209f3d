#include "Retry.h"

#include "PathNames.h"
#include "RunContext.h"
#include "UserTexts.h"

#include <algorithm>
#include <map>

namespace fanout {

namespace {

Path NoSlash(Path path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

Path BaseName(const Path& path)
{
    const Path bare = NoSlash(path);
    const std::size_t slash = bare.rfind('/');
    return slash == Path::npos ? bare : bare.substr(slash + 1);
}

// The folder part of a relative path, with its "/": "a/b/c" → "a/b/", "a" → "".
Path FolderOf(const Path& rel)
{
    const std::size_t slash = rel.rfind('/');
    return slash == Path::npos ? Path() : rel.substr(0, slash + 1);
}

bool Below(const Path& item, const Path& folder)
{
    const Path top = NoSlash(folder);
    return item == top || (item.size() > top.size() && item.compare(0, top.size(), top) == 0 &&
                           (top == "/" || item[top.size()] == '/'));
}

// One entry to copy again into one folder.
struct TPart {
    Path Source;
    Path Into;
};

class TParts {
public:
    explicit TParts(const TCopyJob& ran) : ran_(ran) {}

    void Add(const TFailure& failure)
    {
        const Path item = NoSlash(failure.Item);
        // The destination that holds it: the deepest one, as one may lie inside another.
        const Path* holder = nullptr;
        for (const Path& dest : ran_.Destinations)
            if (Below(item, dest) && (!holder || NoSlash(dest).size() > NoSlash(*holder).size()))
                holder = &dest;
        // A source entry (the walk of the sources names its own failures by their source
        // path too): into its folder in every destination.
        if (failure.SourceSide || !holder) {
            if (const Path* source = ListedSourceOf(item)) {
                const Path rel = BaseName(*source) + item.substr(NoSlash(*source).size());
                for (const Path& dest : ran_.Destinations)
                    Put(item, WithTrailingSlash(dest) + FolderOf(rel));
            }
            return;
        }
        if (item == NoSlash(*holder)) {
            for (const Path& source : ran_.Sources)
                Put(source, WithTrailingSlash(*holder));
            return;
        }
        const Path rel = item.substr(WithTrailingSlash(NoSlash(*holder)).size());
        const std::size_t slash = rel.find('/');
        const Path top = rel.substr(0, slash);
        for (const Path& source : ran_.Sources)
            if (BaseName(source) == top) {
                Put(slash == Path::npos ? source : NoSlash(source) + rel.substr(slash),
                    WithTrailingSlash(*holder) + FolderOf(rel));
                return;
            }
    }

    // Sources going into the same folders, one run each, in the order first met.
    std::vector<TCopyJob> Jobs() const
    {
        std::vector<TCopyJob> jobs;
        std::map<std::vector<Path>, std::size_t> byFolders;
        for (const Path& source : order_) {
            const std::vector<Path>& into = into_.at(source);
            auto [at, fresh] = byFolders.emplace(into, jobs.size());
            if (fresh) {
                TCopyJob job = ran_;
                job.Sources.clear();
                job.Destinations = into;
                job.EmptyFirst = false;
                job.Checksums.clear();
                job.SkipIdentical = true;
                jobs.push_back(std::move(job));
            }
            jobs[at->second].Sources.push_back(source);
        }
        return jobs;
    }

private:
    const Path* ListedSourceOf(const Path& item) const
    {
        const Path* found = nullptr;
        for (const Path& source : ran_.Sources)
            if (Below(item, source) && (!found || NoSlash(source).size() > NoSlash(*found).size()))
                found = &source;
        return found;
    }
    void Put(const Path& source, const Path& into)
    {
        auto [at, fresh] = into_.try_emplace(source);
        if (fresh)
            order_.push_back(source);
        if (std::find(at->second.begin(), at->second.end(), into) == at->second.end())
            at->second.push_back(into);
    }

    const TCopyJob& ran_;
    std::vector<Path> order_;
    std::map<Path, std::vector<Path>> into_;
};

// The display of each part: one start for all, the bar of each, the summary kept back.
class TPartDisplay : public IRunDisplay {
public:
    explicit TPartDisplay(IRunDisplay& inner) : inner_(inner) {}
    void RunStarted() override
    {
        if (!started_)
            inner_.RunStarted();
        started_ = true;
    }
    // Each part's bar, but not its end (100, then 0): the last part's end is the run's.
    void ShowProgress(int percent) override
    {
        if (percent != 0 && percent != 100)
            inner_.ShowProgress(percent);
    }
    void RunEnded() override {}
    void KeepAlive() override { inner_.KeepAlive(); }
    void Progress(const TRunProgress& progress) override { inner_.Progress(progress); }
    bool WantsEntries() const override { return inner_.WantsEntries(); }
    void Entry(const TEntryEvent& e) override { inner_.Entry(e); }
    bool Started() const { return started_; }

private:
    IRunDisplay& inner_;
    bool started_ = false;
};

} // namespace

std::vector<TCopyJob> RetryJobs(const TCopyJob& ran, const std::vector<TFailure>& failures)
{
    TParts parts(ran);
    for (const TFailure& failure : failures)
        parts.Add(failure);
    return parts.Jobs();
}

TRunResult RunRetry(const std::vector<TCopyJob>& jobs, IUserPrompt& prompt, IRunDisplay& display)
{
    TQuestionsOnlyPrompt partPrompt(prompt); // each part's closing message is kept back
    TPartDisplay partDisplay(display);
    TRunResult all;
    all.Status = jobs.empty() ? TRunStatus::NothingToCopy : TRunStatus::Done;
    for (const TCopyJob& job : jobs) {
        TRunResult one = RunCopy(job, partPrompt, partDisplay);
        for (TFailure& f : one.Failures)
            all.Failures.push_back(std::move(f));
        for (TDestinationTally& t : one.Summary.Destinations)
            all.Summary.Destinations.push_back(std::move(t));
        if (one.Status == TRunStatus::Stopped || (job.Stop && job.Stop->load())) {
            all.Status = TRunStatus::Stopped;
            all.StoppedAt = one.StoppedAt.empty() ? job.Sources.front() : one.StoppedAt;
            break;
        }
    }
    if (jobs.empty()) {
        prompt.Notice(texts::kNothingToCopy);
        return all;
    }
    if (all.Status != TRunStatus::Stopped)
        all.Status = all.Failures.empty() ? TRunStatus::Done : TRunStatus::Failures;
    all.Summary.Stopped = all.Status == TRunStatus::Stopped;
    if (partDisplay.Started()) {
        display.ShowProgress(all.Status == TRunStatus::Stopped ? 0 : 100);
        display.RunEnded();
    }
    display.Finished(all.Summary);
    const std::string preface =
        all.Status == TRunStatus::Stopped ? texts::Format(texts::kCopyStopped, DisplayPath(all.StoppedAt)) : "";
    ReportOutcome(prompt, texts::kCopyDone, texts::kCopyFailedHead, all.Failures, preface);
    display.ShowProgress(0);
    return all;
}

} // namespace fanout
