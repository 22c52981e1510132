// CLI11 in German: the help labels, the usage errors (CLI11 builds its messages in
// English from fixed patterns, which are read back here) and number checks that refuse
// what CLI11's own conversion accepts or wraps around.
#include "portal/common/cli_german.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "portal/common/text.h"

namespace quorvia::portal::cli {

namespace {

// Gives a CLI11 parser German output and strict number checks. use_german_texts installs a failure
// callback that finds the subcommand where parsing stopped, prints its usage line and lets
// german_error turn the exception's class and English message into a sentence. It has to run
// before subcommands are added, because they copy its settings. check_numbers has to run after
// that, because it reaches only options that already exist. A refusal by one of the number checks
// comes back through german_error as a ValidationError, already in German.
std::string after(const std::string& message, const std::string& prefix) {
  return message.rfind(prefix, 0) == 0 ? message.substr(prefix.size()) : std::string();
}

// The deepest subcommand the parser had reached when it failed.
const CLI::App* failing_app(const CLI::App* app) {
  for (;;) {
    // Without a filter CLI11 returns the subcommands met on the command line, not all defined
    // ones.
    auto chosen = app->get_subcommands();
    if (chosen.empty()) return app;
    app = chosen.front();
  }
}

std::string command_path(const CLI::App* app, const std::string& program) {
  std::string path;
  // Walks upwards, so each name goes in front. The root has no parent and is left out; `program`
  // stands for it: `rescan` gives "quorvia rescan".
  for (const CLI::App* at = app; at != nullptr && at->get_parent() != nullptr; at = at->get_parent()) {
    path = " " + at->get_name() + path;
  }
  return program + path;
}

}  // namespace

std::string german_error(const CLI::Error& error) {
  const std::string message = error.what();
  if (dynamic_cast<const CLI::ExtrasError*>(&error)) {
    // An empty result means that this wording did not match, so the plural wording is tried next.
    std::string rest = after(message, "The following argument was not expected: ");
    if (!rest.empty()) return "Unerwartetes Argument: " + rest;
    rest = after(message, "The following arguments were not expected: ");
    if (!rest.empty()) return "Unerwartete Argumente: " + rest;
    return "Unerwartete Argumente.";
  }
  if (dynamic_cast<const CLI::ConversionError*>(&error)) {
    std::string rest = after(message, "Could not convert: ");
    // "Could not convert: --limit = abc" becomes "Ungültiger Wert für --limit: abc". The first " =
    // " separates name and value, so a value may contain another one.
    std::size_t equals = rest.find(" = ");
    if (equals != std::string::npos) {
      return "Ungültiger Wert für " + rest.substr(0, equals) + ": " + rest.substr(equals + 3);
    }
    return "Ungültiger Wert: " + message;
  }
  if (dynamic_cast<const CLI::RequiredError*>(&error)) {
    if (message == "A subcommand is required" || message == "A subcommand") return "Ein Unterbefehl fehlt.";
    const std::string suffix = " is required";
    if (text::ends_with(message, suffix)) {
      return "Pflichtangabe fehlt: " + message.substr(0, message.size() - suffix.size());
    }
    return "Pflichtangabe fehlt.";
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error)) {
    std::size_t colon = message.find(':');
    std::string name = colon == std::string::npos ? std::string() : message.substr(0, colon);
    // A name with a blank in it is taken for part of a sentence, not an option, and gets the
    // general text.
    if (!name.empty() && name.find(' ') == std::string::npos) return "Falsche Anzahl von Werten für " + name + ".";
    return "Falsche Anzahl von Werten.";
  }
  if (dynamic_cast<const CLI::ValidationError*>(&error)) {
    // The checks of this file already speak German: "<option>: <sentence>". CLI11's
    // check of a fixed list of values says "<option>: <value> not in {a,b,c}".
    std::size_t list = message.find(" not in {");
    std::size_t colon = message.find(": ");
    // For "--status: foo not in {all,active,deleted}" the colon is at 8 and the list at 13, which
    // leaves "foo" as the value. The offset 9 skips " not in {", and 10 also drops the closing
    // brace.
    if (list != std::string::npos && colon != std::string::npos && colon < list && text::ends_with(message, "}")) {
      std::string values = message.substr(list + 9, message.size() - list - 10);
      for (char& c : values) {
        if (c == ',') c = '|';
      }
      return message.substr(0, colon) + ": \"" + message.substr(colon + 2, list - colon - 2) +
             "\" ist nicht erlaubt; möglich sind " + text::join(text::split(values, "|"), ", ");
    }
    return message;
  }
  if (dynamic_cast<const CLI::RequiresError*>(&error) || dynamic_cast<const CLI::ExcludesError*>(&error)) {
    return "Unzulässige Kombination von Optionen.";
  }
  return "Ungültiger Aufruf.";
}

void use_german_texts(CLI::App& app, const std::string& program) {
  app.set_help_flag("-h,--help", "Diese Hilfe anzeigen und beenden");
  auto formatter = app.get_formatter();
  formatter->label("Usage", "Aufruf");
  formatter->label("OPTIONS", "OPTIONEN");
  formatter->label("SUBCOMMAND", "UNTERBEFEHL");
  formatter->label("SUBCOMMANDS", "UNTERBEFEHLE");
  formatter->label("POSITIONALS", "ARGUMENTE");
  formatter->label("REQUIRED", "PFLICHT");
  formatter->label("TEXT", "TEXT");
  formatter->label("INT", "ZAHL");
  formatter->label("FLOAT", "DEZIMALZAHL");
  formatter->label("Positionals", "Argumente");
  formatter->label("Options", "Optionen");
  formatter->label("Subcommands", "Unterbefehle");
  formatter->label("Needs", "Benötigt");
  formatter->label("Excludes", "Schließt aus");
  app.option_defaults()->group("Optionen");
  // The help option was created before the group default changed, so it needs its group set by
  // itself.
  if (CLI::Option* help = app.get_help_ptr()) help->group("Optionen");
  // The callback owns this second formatter. Labels set on the app's formatter do not reach it, so
  // a new label for the usage line must be set on both.
  auto usage_formatter = std::make_shared<CLI::Formatter>();
  usage_formatter->label("Usage", "Aufruf");
  usage_formatter->label("OPTIONS", "OPTIONEN");
  usage_formatter->label("SUBCOMMAND", "UNTERBEFEHL");
  usage_formatter->label("SUBCOMMANDS", "UNTERBEFEHLE");
  usage_formatter->label("REQUIRED", "PFLICHT");
  usage_formatter->label("TEXT", "TEXT");
  usage_formatter->label("INT", "ZAHL");
  usage_formatter->label("FLOAT", "DEZIMALZAHL");
  app.failure_message([usage_formatter, program](const CLI::App* parser, const CLI::Error& error) -> std::string {
    const CLI::App* failing = failing_app(parser);
    return usage_formatter->make_usage(failing, command_path(failing, program)) + program + ": Fehler: " +
           german_error(error) + "\n";
  });
}

namespace {

// The number of `value` (blanks around it and a leading "+" allowed); nothing otherwise.
std::optional<long long> whole_number(const std::string& value) {
  const std::string trimmed = text::strip(value);
  long long number = 0;
  const char* begin = trimmed.data();
  const char* end = begin + trimmed.size();
  // std::from_chars accepts a leading minus but no plus.
  if (begin != end && *begin == '+') ++begin;
  auto [stop, failure] = std::from_chars(begin, end, number);
  // " +42 " gives 42. "4.5" stops before the end, and 9223372036854775808 reports a range failure.
  if (trimmed.empty() || failure != std::errc() || stop != end) return std::nullopt;
  return number;
}

}  // namespace

CLI::Validator whole_number_check() {
  return CLI::Validator(
      [](std::string& value) -> std::string {
        const auto number = whole_number(value);
        if (!number) return "\"" + value + "\" ist keine ganze Zahl im zulässigen Bereich";
        // CLI11 converts the rewritten text, so blanks, a plus or leading zeros never reach it:
        // "007" becomes "7".
        value = std::to_string(*number);
        return std::string();
      },
      "", "ganze Zahl");
}

CLI::Validator whole_number_range_check(long long min, long long max) {
  return CLI::Validator(
      [min, max](std::string& value) -> std::string {
        const auto number = whole_number(value);
        // Both bounds are allowed: with 0 to 65535, "65535" passes and "65536" is refused.
        if (!number || *number < min || *number > max) {
          return "\"" + value + "\" ist keine ganze Zahl von " + std::to_string(min) + " bis " + std::to_string(max);
        }
        value = std::to_string(*number);
        return std::string();
      },
      "", "ganze Zahl");
}

CLI::Validator decimal_range_check(double min, double max, const std::string& unit) {
  return CLI::Validator(
      [min, max, unit](std::string& value) -> std::string {
        const std::string trimmed = text::strip(value);
        char* stop = nullptr;
        const double number = trimmed.empty() ? NAN : std::strtod(trimmed.c_str(), &stop);
        // "nan" and "inf" parse completely and "1e999" overflows to infinity, so the finiteness
        // test has to refuse them; "2s" fails because text is left over.
        if (trimmed.empty() || stop == nullptr || *stop != '\0' || !std::isfinite(number)) {
          return "\"" + value + "\" ist keine endliche Dezimalzahl";
        }
        // With 0 to 3600 and "Sekunden", "3601" yields "liegt nicht zwischen 0 und 3600 Sekunden".
        // An accepted value stays as typed, unlike in the whole-number checks.
        if (number < min || number > max) {
          return "\"" + value + "\" liegt nicht zwischen " + fmt::format("{:g}", min) + " und " +
                 fmt::format("{:g}", max) + (unit.empty() ? "" : " " + unit);
        }
        return std::string();
      },
      "", "Dezimalzahl");
}

void check_numbers(CLI::App& app) {
  for (CLI::Option* option : app.get_options()) {
    // CLI11 appends a validator's description to the type name. The checks above leave it empty,
    // so an option that already has one still reads exactly "INT" or "FLOAT" here.
    if (option->get_type_name() == "INT") option->check(whole_number_check());
    if (option->get_type_name() == "FLOAT") {
      // Added to any narrower check already present, such as that of `--polite-delay`; a value
      // must pass both.
      option->check(decimal_range_check(-1e15, 1e15, ""));
    }
  }
  // The empty filter returns every defined subcommand. A call without arguments would find none
  // before parsing.
  for (CLI::App* sub : app.get_subcommands({})) check_numbers(*sub);
}

}  // namespace quorvia::portal::cli
