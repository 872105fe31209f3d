#include "Retry.h"

#include "Fd.h"
#include "HostEmptyNow.h"
#include "PathNames.h"
#include "RunContext.h"
#include "SysCalls.h"
#include "UserTexts.h"
#include "WholeFile.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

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
                    Put(item, WithTrailingSlash(dest) + FolderOf(rel), RootOf(dest));
            }
            return;
        }
        if (item == NoSlash(*holder)) {
            for (const Path& source : ran_.Sources)
                Put(source, WithTrailingSlash(*holder), RootOf(*holder));
            return;
        }
        const Path rel = item.substr(WithTrailingSlash(NoSlash(*holder)).size());
        const std::size_t slash = rel.find('/');
        const Path top = rel.substr(0, slash);
        for (const Path& source : ran_.Sources)
            if (BaseName(source) == top) {
                Put(slash == Path::npos ? source : NoSlash(source) + rel.substr(slash),
                    WithTrailingSlash(*holder) + FolderOf(rel), RootOf(*holder));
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
                job.ListRoots.clear();
                for (const Path& folder : into)
                    job.ListRoots.push_back(roots_.at(folder));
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
    // The top of the run's destination that dest (one of the run's) lies in.
    const Path& RootOf(const Path& dest) const
    {
        const auto at = std::find(ran_.Destinations.begin(), ran_.Destinations.end(), dest);
        const std::size_t index = static_cast<std::size_t>(at - ran_.Destinations.begin());
        return index < ran_.ListRoots.size() ? ran_.ListRoots[index] : dest;
    }
    void Put(const Path& source, const Path& into, const Path& root)
    {
        roots_.try_emplace(into, root);
        auto [at, fresh] = into_.try_emplace(source);
        if (fresh)
            order_.push_back(source);
        if (std::find(at->second.begin(), at->second.end(), into) == at->second.end())
            at->second.push_back(into);
    }

    const TCopyJob& ran_;
    std::vector<Path> order_;
    std::map<Path, std::vector<Path>> into_;
    std::map<Path, Path> roots_; // each folder copied into, and the top of its destination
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

// The checksum list at the top of one of the run's destinations, and the lines the parts
// that copied into it kept, by their paths below that top.
struct TListUpdate {
    std::string Name;
    THostOptions Hosts; // for a destination on another computer
    bool Flush = false;
    bool NameTaken = false; // a source of the list's name was copied to that top
    TSumLines Lines;
};

// The list name holds in the open folder fd, as bytes; empty where there is none. Only a
// regular file is read, never through a link, and never one larger than a list file may be.
std::string ListIn(int fd, const std::string& name)
{
    TFd file(Sys().OpenAt(fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0));
    struct stat st {};
    if (!file || Sys().FStat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > off_t(kWholeFileLimit))
        return {};
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = Sys().Read(file.Get(), bytes.data() + got, bytes.size() - got);
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

// The run's closing steps for one destination, after the parts: its checksum list with
// what they copied in it, then its data on the disk where the run flushes.
void UpdateList(const Path& root, const TListUpdate& update, std::vector<TFailure>& failures)
{
    const Path shown = WithTrailingSlash(root) + update.Name;
    if (update.NameTaken) {
        failures.push_back({shown, texts::kReasonNameCollision});
        return;
    }
    if (NamesHost(root)) {
        UpdateHostList(root, update.Name, update.Lines, update.Flush, update.Hosts, failures);
        return;
    }
    TFd fd(Sys().OpenAt(AT_FDCWD, root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY, 0));
    if (!fd) {
        failures.push_back({root, SystemReason(errno), errno});
        return;
    }
    try {
        WriteFileInFolder(fd.Get(), update.Name, shown, MergedChecksumList(ListIn(fd.Get(), update.Name), update.Lines));
    } catch (const TFileError& e) {
        failures.push_back({shown, e.what()});
        return;
    }
    if (update.Flush && Sys().SyncFs(fd.Get()) != 0)
        failures.push_back({root, SystemReason(errno), errno});
}

// What each part copied, gathered by the top of the destination it lies in.
void Gather(const TCopyJob& part, const TRunResult& result, std::map<Path, TListUpdate>& lists)
{
    for (const auto& [dest, lines] : result.Sums) {
        const auto at = std::find(part.Destinations.begin(), part.Destinations.end(), dest);
        const std::size_t index = static_cast<std::size_t>(at - part.Destinations.begin());
        if (index >= part.ListRoots.size())
            continue;
        const Path& root = part.ListRoots[index];
        TListUpdate& update = lists[root];
        update.Name = part.Checksums;
        update.Hosts = part.Hosts;
        update.Flush = update.Flush || part.Flush || part.Verify;
        const Path top = WithTrailingSlash(root);
        const Path into = WithTrailingSlash(dest);
        const Path below = into.compare(0, top.size(), top) == 0 ? into.substr(top.size()) : Path();
        if (below.empty())
            for (const Path& source : part.Sources)
                update.NameTaken = update.NameTaken || BaseName(source) == part.Checksums;
        for (const auto& [path, hash] : lines)
            update.Lines.emplace_back(below + path, hash);
    }
}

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
    std::map<Path, TListUpdate> lists;
    for (const TCopyJob& job : jobs) {
        TRunResult one = RunCopy(job, partPrompt, partDisplay);
        Gather(job, one, lists);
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
    // As a run writes no list once stopped.
    if (all.Status != TRunStatus::Stopped)
        for (const auto& [root, update] : lists)
            if (!update.Lines.empty() || update.NameTaken)
                UpdateList(root, update, all.Failures);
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
