// zuv ls: every member of a library, with the header information of each
// data set, as an aligned table or one JSON object a line.  A member that
// cannot be read is listed with its problem, and the exit status is then 1.
#include <cstdio>

#include "client/dataset.h"
#include "client/errors.h"
#include "client/leftovers.h"
#include "client/status_text.h"
#include "client/values.h"
#include "tools/zuv/commands.h"
#include "tools/zuv/output.h"

namespace zuvtool {

namespace {

// The result of inspecting one member, filled by inspect and read by both output forms. A
// non-empty problem, not status, is what the readers test for failure. inspect initializes it by
// position, so a new or moved field must be matched there.
struct Listed {
  MemberRef member;
  bool is_data = false;
  // Filled only for a data set that opened; otherwise it keeps its default values and must not be
  // shown.
  DataSetInfo info;
  StatusCode status = ST_OK;
  std::string problem;    // empty when the member could be read
  bool leftover = false;  // a temporary file left behind by an interrupted write
};

std::string status_name(StatusCode status) {
  const StatusText* entry = find_status(status);
  return entry != nullptr ? entry->name : "an unknown status";
}

std::string type_text(const std::string& type) {
  // For "AB  " the last non-blank is at index 1, so two characters are kept. For empty or
  // all-blank text, npos + 1 wraps to 0 and the result is empty.
  return type.substr(0, type.find_last_not_of(' ') + 1);
}

// The problem in check's words: a leftover temporary file is named as one
// (never with the advice to rename it over its member).
void note_problem(EngineSession& session, const std::string& doing, Listed* listed) {
  // Fetched once, so that the classification and the failure sentence work from the same messages.
  const std::vector<HostMessage> messages = session.new_messages();
  const HeaderProblem header = classify_header_problem(listed->member, listed->status, messages);
  listed->leftover = header.is_leftover();
  if (listed->leftover) {
    listed->problem = listed->member.shown() + ": " + header.sentence;
    return;
  }
  listed->problem = session.failure_sentence(listed->status, doing, messages);
}

// Failures are recorded in the result instead of ending the listing, so one bad member does not
// hide those after it.
Listed inspect(EngineSession& session, const MemberRef& member) {
  Listed listed{member, member.type == kDataType, {}, ST_OK, {}, false};
  if (!listed.is_data) {
    listed.status = session.probe_member(member);
    if (listed.status != ST_OK)
      note_problem(session, "read the header of " + member.shown(), &listed);
    return listed;
  }
  DataSetReader reader(session, member);
  listed.status = reader.open();
  if (listed.status != ST_OK) {
    note_problem(session, "read data set " + member.name, &listed);
  } else {
    // Copied into the result, because the reader is destroyed when this function returns.
    listed.info = reader.info();
  }
  return listed;
}

void print_json(const Listed& listed) {
  JsonObject object;
  object.text("name", listed.member.name).text("type", type_text(listed.member.type));
  // Tested before is_data, since a data set that failed to open has is_data set too and would
  // print default counts as if they were real.
  if (!listed.problem.empty()) {
    object.text("problem", listed.problem);
  } else if (listed.is_data) {
    const DataSetInfo& info = listed.info;
    object.integer("observations", info.observations)
        .integer("deleted", info.deleted)
        .integer("variables", info.variables)
        .integer("record_length", info.record_length)
        .text("created", format_datetime(info.created, true))
        .text("modified", format_datetime(info.modified, true))
        .text("label", info.label);
  }
  std::printf("%s\n", object.str().c_str());
}

std::vector<std::string> table_row(const Listed& listed) {
  std::vector<std::string> row = {listed.member.name, type_text(listed.member.type)};
  if (!listed.problem.empty()) {
    // Six dashes fill OBS to MODIFIED and the remark takes the LABEL column, which with name and
    // type makes the nine cells of the heading. A member that is readable but no data set keeps
    // only its first two cells.
    row.insert(row.end(), {"-", "-", "-", "-", "-", "-",
                           listed.leftover ? "(leftover temporary file)"
                                           : "(damaged: " + status_name(listed.status) + ")"});
  } else if (listed.is_data) {
    const DataSetInfo& info = listed.info;
    row.insert(row.end(),
               {std::to_string(info.observations), std::to_string(info.deleted),
                std::to_string(info.variables), std::to_string(info.record_length),
                format_datetime(info.created), format_datetime(info.modified), info.label});
  }
  return row;
}

}  // namespace

int run_ls(const Invocation& invocation) {
  EngineSession session(invocation.session);
  session.open_library(invocation.args.positionals[0]);
  const bool json = invocation.args.has("json");
  TextTable table(
      {"NAME", "TYPE", "OBS", "DELETED", "VARS", "RECLEN", "CREATED", "MODIFIED", "LABEL"},
      {2, 3, 4, 5});
  int damaged = 0;
  int leftovers = 0;
  std::vector<std::string> problems;  // printed after the table
  for (const MemberRef& member : session.list_members()) {
    const Listed listed = inspect(session, member);
    if (!listed.problem.empty()) {
      // Leftovers count as damaged too, so leftovers never exceeds damaged.
      ++damaged;
      if (listed.leftover) ++leftovers;
      // In JSON mode the problem is already inside the member's object.
      if (!json) problems.push_back(listed.problem);
    }
    if (json) {
      print_json(listed);
    } else {
      table.add(table_row(listed));
    }
  }
  if (!json) table.print(stdout);
  // Pushes out the buffered listing before anything goes to stderr, so that on a shared terminal
  // the problems follow the table.
  std::fflush(stdout);
  for (const std::string& problem : problems) report(problem);
  // Applies to JSON output as well. With 3 unreadable members, 1 of them a leftover, the sentence
  // counts 3 and adds the --clean advice.
  if (damaged > 0) {
    report(std::to_string(damaged) + (damaged == 1 ? " member" : " members") +
           " of the library could not be read; `zuv check " + invocation.args.positionals[0] +
           "` says more" +
           (leftovers > 0 ? " (and `zuv check " + invocation.args.positionals[0] +
                                " --clean` deletes the temporary files safe to delete)"
                          : std::string()));
    return kExitProblems;
  }
  return kExitOk;
}

}  // namespace zuvtool
