# Makes one shell's completion for velto from the OPTIONS section of the
# manual page and that shell's template:
#
#   awk -v shell=bash|zsh|fish -f from-manual.awk velto.1 TEMPLATE > OUT
#
# The manual page is the one list of options: an option documented there is
# offered by every shell, with the same description, and one missing there is
# missing in all three, which the completion test then reports against
# `velto --help`. Each entry of the section is a tagged paragraph whose tag
# names the option's forms and its value ("-p, --port port [port ...]",
# "-h, --host [address]"); a tag without a dash ("info") is a mode.
#
# The template's lines pass through unchanged, except that a line holding
# only "@OPTIONS@" becomes the shell's code for every option, and "@WORDS@"
# within a line becomes every mode and option, separated by spaces.

BEGIN {
  if (shell != "bash" && shell != "zsh" && shell != "fish") {
    print "from-manual.awk: shell must be bash, zsh or fish" > "/dev/stderr"
    failed = 1
    exit 1
  }
  # What a shell can offer for a value, by its name in the manual page;
  # other values are the user's own to type.
  choices["level"] = "1 2 3"
  files["file"] = 1
  files["path"] = 1
  # A completion menu has one line per option: the description is the first
  # sentence of the entry up to its first colon or semicolon, and a long one
  # only up to its first comma.
  long_description = 60
}

# Joins the arguments of a font macro line (".B", ".BR" and the like) into
# the text roff prints, escapes still in it.
function macro_text(line,    name, rest, out, arg, sep, quoted, c, i, n) {
  name = line
  sub(/[ \t].*/, "", name)
  rest = substr(line, length(name) + 1)
  # .B and .I join their arguments with spaces, the alternating ones (.BR,
  # .IR, ...) without.
  sep = (name == ".B" || name == ".I" || name == ".SM" || name == ".SB") ? " " : ""
  out = ""
  n = 0
  i = 1
  while (i <= length(rest)) {
    c = substr(rest, i, 1)
    if (c == " " || c == "\t") { i++; continue }
    arg = ""
    if (c == "\"") {
      quoted = 1
      i++
      while (i <= length(rest)) {
        c = substr(rest, i, 1)
        if (c == "\"") {
          if (substr(rest, i + 1, 1) == "\"") { arg = arg "\""; i += 2; continue }
          i++
          break
        }
        arg = arg c
        i++
      }
    } else {
      while (i <= length(rest) && substr(rest, i, 1) !~ /[ \t]/) {
        arg = arg substr(rest, i, 1)
        i++
      }
    }
    out = (n++ ? out sep : "") arg
  }
  return out
}

# The text roff prints for one line of the page: font macros become their
# text, escapes their characters.
function plain(line) {
  if (line ~ /^\.(B|I|BR|RB|BI|IB|IR|RI|SM|SB)([ \t]|$)/) line = macro_text(line)
  gsub(/\\f(\(..|\[[^]]*\]|.)/, "", line)
  gsub(/\\-/, "-", line)
  gsub(/\\\(aq/, "'", line)
  gsub(/\\\((lq|rq|dq)/, "\"", line)
  gsub(/\\\((em|en)/, "-", line)
  gsub(/\\\(bu/, "*", line)
  gsub(/\\[|^&]/, "", line)
  gsub(/\\ /, " ", line)
  gsub(/\\e/, "\\", line)
  return line
}

function description(text,    cut, at) {
  at = index(text, ". ")
  if (at) text = substr(text, 1, at)
  sub(/\.$/, "", text)
  cut = length(text) + 1
  at = index(text, ": ")
  if (at && at < cut) cut = at
  at = index(text, "; ")
  if (at && at < cut) cut = at
  text = substr(text, 1, cut - 1)
  if (length(text) > long_description && (at = index(text, ", "))) text = substr(text, 1, at - 1)
  return text
}

# One entry's tag: its forms (options or a mode) and what follows them.
function take_tag(tag,    words, n, i, word) {
  entries++
  n = split(tag, words, " ")
  forms[entries] = ""
  value[entries] = ""
  optional[entries] = 0
  for (i = 1; i <= n; i++) {
    word = words[i]
    sub(/,$/, "", word)
    if (i > 1 && word !~ /^-/) break
    forms[entries] = forms[entries] (i > 1 ? " " : "") word
  }
  if (i <= n) {
    word = words[i]
    if (word ~ /^\[/) optional[entries] = 1
    gsub(/[][]/, "", word)
    # The kinds of value are looked up by name, whatever its case ("FILE").
    value[entries] = tolower(word)
  }
  mode[entries] = forms[entries] !~ /^-/
  text[entries] = ""
  done[entries] = 0
}

FNR == NR {
  if ($0 ~ /^\.\\"/) next
  if ($0 ~ /^\.SH/) { in_options = $0 ~ /^\.SH "?OPTIONS"?[ \t]*$/; next }
  if (!in_options) next
  if ($0 ~ /^\.TP/) { want_tag = 1; next }
  if (want_tag) { take_tag(plain($0)); want_tag = 0; next }
  # Any other request ends the entry's first paragraph.
  if ($0 ~ /^\./ && $0 !~ /^\.(B|I|BR|RB|BI|IB|IR|RI|SM|SB)([ \t]|$)/) {
    if (entries) done[entries] = 1
    next
  }
  if (entries && !done[entries]) {
    text[entries] = text[entries] (text[entries] == "" ? "" : " ") plain($0)
    # A sentence ends the line it ends on, as this page writes them.
    if (text[entries] ~ /[.]$/) done[entries] = 1
  }
  next
}

FNR == 1 {
  if (!entries) {
    print "from-manual.awk: no option in the OPTIONS section of " ARGV[1] > "/dev/stderr"
    failed = 1
    exit 1
  }
  for (e = 1; e <= entries; e++) text[e] = description(text[e])
}

/^[ \t]*@OPTIONS@[ \t]*$/ {
  if (shell == "bash") bash_values()
  else if (shell == "zsh") zsh_options()
  else fish_options()
  next
}

{
  if (index($0, "@WORDS@")) {
    words = ""
    for (e = 1; e <= entries; e++) if (mode[e]) words = words (words == "" ? "" : " ") forms[e]
    for (e = 1; e <= entries; e++) if (!mode[e]) words = words (words == "" ? "" : " ") forms[e]
    gsub(/@WORDS@/, words)
  }
  print
}

END { exit failed }

# bash: an arm of `case $prev` for each option that takes a value.
function bash_arm(patterns, comment, action) {
  print "            " patterns ")"
  if (comment != "") print "                # " comment
  if (action != "") print "                " action
  print "                return"
  print "                ;;"
}

function bash_patterns(e,    p) {
  p = forms[e]
  gsub(/ /, " | ", p)
  return p
}

function bash_values(    e, free, names) {
  free = ""
  names = ""
  for (e = 1; e <= entries; e++) {
    if (mode[e] || value[e] == "") continue
    if (value[e] in choices) {
      bash_arm(bash_patterns(e), "", "mapfile -t COMPREPLY < <(compgen -W '" choices[value[e]] "' -- \"$cur\")")
    } else if (value[e] in files) {
      bash_arm(bash_patterns(e), "", "compopt -o filenames; mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")")
    } else {
      free = free (free == "" ? "" : " | ") bash_patterns(e)
      names = names (names == "" ? "" : ", ") value[e]
    }
  }
  if (free != "") bash_arm(free, "The user's own: " names ".", "")
}

# zsh: one _arguments entry per option, and one for the modes.
function zsh_quote(s) {
  gsub(/\\/, "\\\\", s)
  gsub(/]/, "\\]", s)
  gsub(/'/, "'\\''", s)
  return s
}

function zsh_options(    e, n, names, rule, argument, modes, i, d) {
  for (e = 1; e <= entries; e++) {
    if (mode[e]) continue
    n = split(forms[e], names, " ")
    if (n > 1) {
      rule = "'(" forms[e] ")'{" names[1]
      for (i = 2; i <= n; i++) rule = rule "," names[i]
      rule = rule "}'"
    } else {
      rule = "'" names[1]
    }
    argument = ""
    if (value[e] != "") {
      argument = (optional[e] ? "::" : ":") value[e] ":"
      if (value[e] in choices) argument = argument "(" choices[value[e]] ")"
      else if (value[e] in files) argument = argument "_files"
      else argument = argument " "
    }
    print "  " rule "[" zsh_quote(text[e]) "]" argument "' \\"
  }
  modes = ""
  for (e = 1; e <= entries; e++) {
    if (!mode[e]) continue
    d = text[e]
    gsub(/[\\"]/, "\\\\&", d)
    gsub(/:/, "\\\\:", d)
    gsub(/'/, "'\\''", d)
    modes = modes (modes == "" ? "" : " ") forms[e] "\\:\"" d "\""
  }
  if (modes != "") print "  '*:mode:((" modes "))'"
}

# fish: one `complete` per option and per mode.
function fish_quote(s) {
  gsub(/\\/, "\\\\", s)
  gsub(/'/, "\\'", s)
  return "'" s "'"
}

function fish_options(    e, n, names, line, i) {
  for (e = 1; e <= entries; e++) {
    if (mode[e]) {
      print "complete -c velto -a " forms[e] " -d " fish_quote(text[e])
      continue
    }
    n = split(forms[e], names, " ")
    line = "complete -c velto"
    # velto reads each argument as one option, never "-lt" as "-l -t":
    # fish's old-style options (-o) are that kind.
    for (i = 1; i <= n; i++) {
      if (names[i] ~ /^--/) line = line " -l " substr(names[i], 3)
      else line = line " -o " substr(names[i], 2)
    }
    if (value[e] in choices) line = line " -x -a " fish_quote(choices[value[e]])
    else if (value[e] in files) line = line " -r -F"
    else if (value[e] != "" && !optional[e]) line = line " -x"
    print line " -d " fish_quote(text[e])
  }
}
