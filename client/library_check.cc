// The check of a library's members (library_check.h).
#include "client/library_check.h"

#include <map>

#include "client/dataset.h"
#include "client/errors.h"
#include "client/leftovers.h"
#include "client/status_text.h"

namespace zuvclient {

namespace {

// Probes members one by one, gathers what is wrong with them as findings, and decides which
// leftover temporary files may go. The probe of a member comes first, and a data set that passes
// it has its contents read as well. The verdict on a checked member is kept in a map that the
// settling of leftovers consults, so the members have to be checked before the leftovers are
// settled, and the report is taken last. Findings pass through one method that also keeps the
// problem count, from which a member's verdict is derived.
class Checker {
 public:
  explicit Checker(EngineSession& session) : session_(session) {}

  // Checks the member; a leftover temporary file is only noted, for
  // settle_leftovers().
  void check(const MemberRef& member) {
    ++members_;
    // The verdict at the end compares the count with this value, so a problem noted anywhere in
    // this check, also inside check_data_set(), makes the member not intact.
    const int before = problems_;
    const StatusCode status = session_.probe_member(member);
    if (status != ST_OK) {
      const std::vector<HostMessage> messages = session_.new_messages();
      const std::string refusal = session_.host_refusal();
      // A refusal is reported as the host words it and ends the check, so the header problem is
      // not classified.
      if (!refusal.empty()) {
        problem(member, refusal + ".");
        intact_[key(member)] = false;
        return;
      }
      const HeaderProblem header = classify_header_problem(member, status, messages);
      if (header.is_leftover()) {
        // Noted without a finding: whether the file may be deleted depends on the member it names,
        // which may come later in the list.
        leftovers_.push_back({member, header});
        intact_[key(member)] = false;
        return;
      }
      problem(member, header.sentence);
    } else {
      // Drops the messages of the successful probe, which would otherwise turn up in the sentence
      // of a later failure.
      session_.new_messages();
      if (member.type == kDataType) check_data_set(member);
    }
    intact_[key(member)] = problems_ == before;
  }

  // Reports the leftovers, or with `clean` deletes those whose loss loses
  // nothing: a file cut before its header, or one whose member is intact
  // (checked here if it was not among the members checked).
  void settle_leftovers(bool clean) {
    // By index, on copies: checking a member here may note another leftover.
    for (size_t i = 0; i < leftovers_.size(); ++i) {
      const MemberRef file = leftovers_[i].first;
      const HeaderProblem header = leftovers_[i].second;
      if (!clean) {
        note(file, CheckFinding::Kind::kLeftover, header.sentence);
        continue;
      }
      const MemberRef named{header.names, file.type};
      // A file cut short needs no intact member to be deleted. A named member that is itself a
      // leftover counts as not intact, so the file naming it stays.
      if (header.kind == HeaderProblem::Kind::kLeftover && !is_intact(named)) {
        note(file, CheckFinding::Kind::kLeftover,
             header.sentence + " Kept: member " + named.name +
                 " is not intact, and this file may hold the only copy of its data.");
        continue;
      }
      try {
        session_.delete_member(file);
      } catch (const ClientError& error) {
        // A failed deletion becomes a finding, and the loop goes on with the other leftovers.
        problem(file, std::string("a leftover temporary file that could not be deleted: ") +
                          error.what());
        continue;
      }
      note(file, CheckFinding::Kind::kDeleted,
           "deleted, a temporary file left behind by an interrupted write" +
               (header.names.empty() ? std::string() : " of member " + header.names));
    }
  }

  CheckReport take_report() {
    report_.members = members_;
    // Moves the findings out, so this is called once, after the last check.
    return std::move(report_);
  }

 private:
  void note(const MemberRef& member, CheckFinding::Kind kind, const std::string& sentence) {
    if (kind != CheckFinding::Kind::kDeleted) ++problems_;
    report_.findings.push_back({member, kind, sentence});
  }

  void problem(const MemberRef& member, const std::string& sentence) {
    note(member, CheckFinding::Kind::kProblem, sentence);
  }

  static std::string key(const MemberRef& member) { return member.name + "." + member.type; }

  // Takes the recorded verdict if there is one. An unchecked member that exists gets a full check,
  // which adds its problems to the report and raises the member count; one that is absent is not
  // intact.
  bool is_intact(const MemberRef& member) {
    const auto found = intact_.find(key(member));
    if (found != intact_.end()) return found->second;
    if (!session_.member_exists(member)) return false;
    check(member);
    return intact_[key(member)];
  }

  void check_data_set(const MemberRef& member) {
    DataSetReader reader(session_, member);
    const StatusCode opened = reader.open();
    if (opened != ST_OK) {
      problem(member, session_.failure_sentence(opened, "read the data set"));
      return;
    }
    for (const Variable& variable : reader.variables()) {
      if (!is_decodable(variable)) {
        problem(member, "variable " + variable.name + " has type " + std::to_string(variable.type) +
                            " and length " + std::to_string(variable.length) +
                            ", which this host cannot decode (numbers take 3 to 8 bytes, text "
                            "at least 1).");
      }
    }
    // The header's count of deleted observations, checked against the marks
    // of all the observations it counts.
    int64_t marked = 0;
    const StatusCode status = reader.count_deleted(&marked);
    if (status != ST_OK) {
      problem(member,
              session_.failure_sentence(status, "read the observation after number " +
                                                    std::to_string(reader.observation_number())));
      return;
    }
    const DataSetInfo& info = reader.info();
    if (marked != info.deleted) {
      problem(member, "its header counts " + std::to_string(info.deleted) +
                          " deleted observations, but " + std::to_string(marked) + " of its " +
                          std::to_string(info.observations) + " are marked deleted.");
    }
    const StatusCode closed = reader.close();
    if (closed != ST_OK) problem(member, session_.failure_sentence(closed, "close the data set"));
  }

  EngineSession& session_;
  int problems_ = 0;
  int members_ = 0;
  CheckReport report_;
  std::map<std::string, bool> intact_;  // by key(): checked without a problem
  std::vector<std::pair<MemberRef, HeaderProblem>> leftovers_;
};

}  // namespace

int CheckReport::problems() const {
  int count = 0;
  for (const CheckFinding& finding : findings) {
    if (finding.kind != CheckFinding::Kind::kDeleted) ++count;
  }
  return count;
}

CheckReport check_members(EngineSession& session, const std::vector<MemberRef>& members,
                          bool clean) {
  Checker checker(session);
  for (size_t i = 0; i < members.size(); ++i) {
    // Files that differ only in case list as one member twice: one problem.
    const bool repeated =
        i > 0 && members[i].name == members[i - 1].name && members[i].type == members[i - 1].type;
    // Comparing neighbours suffices for a list sorted by name and type, as list_members() returns
    // it.
    if (!repeated) checker.check(members[i]);
  }
  checker.settle_leftovers(clean);
  return checker.take_report();
}

}  // namespace zuvclient
