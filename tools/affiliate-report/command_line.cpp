#include "tools/affiliate-report/command_line.h"

#include <charconv>

#include "tools/affiliate-report/calendar.h"

namespace affiliate::report {

namespace {

bool ParseFormat(const std::string& text, Format& format) {
  if (text == "text") {
    format = Format::kText;
  } else if (text == "csv") {
    format = Format::kCsv;
  } else if (text == "json") {
    format = Format::kJson;
  } else if (text == "html") {
    format = Format::kHtml;
  } else {
    return false;
  }
  return true;
}

bool ParseCount(const std::string& text, size_t& count) {
  const char* end = text.data() + text.size();
  const auto [ptr, error] = std::from_chars(text.data(), end, count);
  return error == std::errc() && ptr == end && count > 0;
}

// The option's value: after '=' in "--name=value", or the next argument.
bool TakeValue(const std::vector<std::string>& arguments, size_t& i, const std::string& name,
               const std::string* inline_value, std::string& value, std::string& error) {
  if (inline_value != nullptr) {
    value = *inline_value;
    return true;
  }
  if (i + 1 >= arguments.size()) {
    error = name + " needs a value";
    return false;
  }
  value = arguments[++i];
  return true;
}

}  // namespace

bool ParseOptions(const std::vector<std::string>& arguments, Options& options, std::string& error) {
  bool only_logs = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (only_logs || argument == "-" || argument.empty() || argument[0] != '-') {
      options.logs.push_back(argument);
      continue;
    }
    if (argument == "--") {
      only_logs = true;
      continue;
    }
    if (argument == "--help" || argument == "-h") {
      options.help = true;
      continue;
    }
    if (argument == "--version") {
      options.version = true;
      continue;
    }
    std::string name = argument;
    std::string inline_text;
    const std::string* inline_value = nullptr;
    const size_t equals = argument.find('=');
    if (argument.rfind("--", 0) == 0 && equals != std::string::npos) {
      name = argument.substr(0, equals);
      inline_text = argument.substr(equals + 1);
      inline_value = &inline_text;
    }
    std::string value;
    if (name != "--format" && name != "-o" && name != "--since" && name != "--until" &&
        name != "--product" && name != "--by" && name != "--top" && name != "--edge") {
      error = "unknown option " + argument;
      return false;
    }
    if (!TakeValue(arguments, i, name, inline_value, value, error)) return false;
    if (name == "--format") {
      if (!ParseFormat(value, options.format)) {
        error = "--format takes text, csv, json or html, not " + value;
        return false;
      }
    } else if (name == "-o") {
      options.output = value;
    } else if (name == "--since" || name == "--until") {
      if (!IsDay(value)) {
        error = name;
        error += " takes a day, YYYY-MM-DD (UTC), not " + value;
        return false;
      }
      (name == "--since" ? options.filter.since : options.filter.until) = value;
    } else if (name == "--product") {
      options.filter.product = value;
    } else if (name == "--by") {
      if (value != "day") {
        error = "--by takes day, not " + value;
        return false;
      }
      options.by_day = true;
    } else if (name == "--top") {
      if (!ParseCount(value, options.top)) {
        error = "--top takes a number above 0, not " + value;
        return false;
      }
    } else {
      options.edge_files.push_back(value);
    }
  }
  if (!options.filter.since.empty() && !options.filter.until.empty() &&
      options.filter.until < options.filter.since) {
    error = "--until " + options.filter.until + " is before --since " + options.filter.since;
    return false;
  }
  return true;
}

}  // namespace affiliate::report
