"""The module keeps up with the library: every operation, type and constant that the public headers
declare is in the module under the same name, but for the few left out on purpose below."""

import re

import corvex

# What the module leaves out on purpose, and why.
OMITTED = {
    "to_string": "str() of the value gives the same text",
    "emit": "events come from the library's planners; Python code has its own logging",
    "Field": "an event's fields arrive as a dict",
    "Subscriber": "any object with levels() and on_event() subscribes (see set_subscriber)",
    "Subscriber.levels": "part of that protocol, written by the Python subscriber",
    "Subscriber.on_event": "part of that protocol, written by the Python subscriber",
    "Subscriber.wants_target": "part of that protocol, written by the Python subscriber",
    "Event.message": "the event's fields hold it, and str(event) shows it",
    "LevelSet.bit": "a helper of LevelSet's own constructor",
    "LevelSet.at_least": "LevelSet takes a list of levels",
    "ScheduleContextWords": "context_text() and context_explanation() give its two texts",
    "ExchangeError.has_number": "a private helper of number()",
    "PhaseStep.add_program": "steps come from compile_phase; Python builds none by hand",
    "CollectiveObserver": "lets a C++ caller time candidates; program.candidates says what became of each",
    "CollectiveObserver.compiling": "part of CollectiveObserver",
    "CollectiveObserver.compiled": "part of CollectiveObserver",
}

# Declarations at namespace scope and inside a class or struct, as the headers write them.
TYPE = re.compile(r"^(?:struct|class|enum class|enum)\s+(?:CORVEX_EXPORT\s+)?([A-Z]\w*)\b")
QUALIFIERS = r"(?:(?:CORVEX_EXPORT|constexpr|inline|static|virtual|friend|extern|\[\[nodiscard\]\])\s+)*"
FUNCTION = re.compile(r"^(?:template\s*<[^>]*>\s*)?" + QUALIFIERS + r"[\w:<>,\s*&]+?[\s*&]([a-z_]\w*)\s*\(")
MEMBER = re.compile(r"^  " + QUALIFIERS + r"[\w:<>,\s*&]+?[\s*&]([a-z_]\w*)\s*\(")
CONSTANT = re.compile(r"^(?:inline\s+)?constexpr\s+[\w:<>]+\s+([A-Z][A-Z0-9_]+)\s*[={]")
KEYWORDS = {"if", "for", "while", "return", "switch", "operator"}


def declared_names(header):
    """The names a header declares: top-level ones as `name`, members as `Class.name`."""
    names = set()
    within = None
    internal = 0  # the depth of braces within namespace detail, the library's own helpers
    for line in header.read_text().splitlines():
        if line.startswith("namespace detail") or internal:
            internal += line.count("{") - line.count("}")
            continue
        if line.lstrip().startswith(("//", "return", "///")):
            continue
        if match := TYPE.match(line):
            names.add(match.group(1))
            within = None if line.rstrip().endswith(";") else match.group(1)
        elif line.startswith("};"):
            within = None
        elif "operator" in line:
            continue
        elif within and (match := MEMBER.match(line)):
            names.add(f"{within}.{match.group(1)}")
        elif not line.startswith((" ", "#")) and (match := FUNCTION.match(line) or CONSTANT.match(line)):
            names.add(match.group(1))
    return {name for name in names if name.split(".")[-1] not in KEYWORDS}


def bound(module, name):
    owner = module
    for part in name.split("."):
        if not hasattr(owner, part):
            return False
        owner = getattr(owner, part)
    return True


def test_every_public_name_is_bound_or_left_out_on_purpose(source_dir):
    headers = sorted((source_dir / "include/corvex").glob("*.hpp"))
    missing = []
    for header in headers:
        # The diagnostics names live in their own submodule, as in their own namespace.
        module = corvex.diagnostics if header.name == "diagnostics.hpp" else corvex
        for name in sorted(declared_names(header)):
            if name not in OMITTED and not bound(module, name):
                missing.append(f"{header.name}: {name}")
    assert not missing, "public names the module lacks (bind them or add them to OMITTED):\n" + "\n".join(
        missing
    )


def test_the_omissions_name_what_the_headers_declare(source_dir):
    declared = set().union(*(declared_names(h) for h in (source_dir / "include/corvex").glob("*.hpp")))
    assert not set(OMITTED) - declared, "OMITTED names what no header declares any more"


def test_the_reader_finds_declarations(tmp_path):
    # A stand-in header with one of each kind of declaration the reader must see, and what it
    # must skip: comments, bodies, operators.
    header = tmp_path / "sample.hpp"
    header.write_text(
        "/// A kind.\n"
        "enum class Kind : std::uint8_t { a, b };\n"
        "struct CORVEX_EXPORT Thing {\n"
        "  constexpr std::uint32_t size() const noexcept { return n; }\n"
        "  Result<Plan> plan(std::uint16_t tile) const;\n"
        "  bool operator==(const Thing&) const = default;\n"
        "  // helper(1) is not a declaration\n"
        "};\n"
        "namespace detail {\n"
        "inline constexpr std::uint32_t UNIT = 64;\n"
        "constexpr std::uint32_t chunk(std::uint32_t bytes) { return bytes; }\n"
        "}  // namespace detail\n"
        "inline constexpr std::uint32_t MAX_WORDS = 4;\n"
        "CORVEX_EXPORT Result<std::vector<Word>> build_words(std::span<const Word> words,\n"
        "                                                   std::uint32_t count);\n"
        "template <class Visit>\n"
        "constexpr bool walk(std::uint32_t bytes, Visit&& visit) {\n"
        "  if (bytes == 0) return false;\n"
        "}\n"
    )
    assert declared_names(header) == {"Kind", "Thing", "Thing.size", "Thing.plan", "MAX_WORDS", "build_words", "walk"}
