# What zsh's completion offers for a command line, as a person at the
# keyboard would meet it: an interactive zsh on a pseudo-terminal of its own
# loads the completions of FOLDER through compinit, the line is typed, and a
# key runs the completion.
#
#   zsh -f completion_offers.zsh FOLDER OUT LINE
#
# OUT then holds one "hit WORD" line per word offered, the lines of the menu
# as "shown TEXT", and "end" once the completion is over. The status is 0
# when the completion ended within a minute.

if [[ $1 == --inner ]]; then
  # Inside the interactive zsh: compadd is the one door every completion
  # function offers words through; this one notes them before it offers.
  out=$3
  PS1=
  fpath=($2 $fpath)
  autoload -Uz compinit
  compinit -u -D
  # One menu line per word, wide enough that no description is cut.
  zstyle ':completion:*' list-grouped false
  stty columns 400
  COLUMNS=400
  compadd() {
    # A call that only gathers words for the caller offers nothing itself.
    if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then
      builtin compadd "$@"
      return
    fi
    local -a hits shown
    local i
    for ((i = 1; i < $#; i++)); do
      [[ ${@[i]} == -d ]] && shown=(${(P)${@[i + 1]}})
    done
    builtin compadd -A hits "$@"
    print -rl -- ${hits/#/hit } ${shown/#/shown } >>$out
    builtin compadd "$@"
  }
  completion_over() { print -r -- end >>$out }
  comppostfuncs=(completion_over)
  zle -C offers complete-word _main_complete
  bindkey '^T' offers
  return
fi

zmodload zsh/zpty || exit 2
folder=$1 out=$2 line=$3
: >|$out
zpty shell zsh -f -i
zpty -w shell "source ${(q)0} --inner ${(q)folder} ${(q)out}"
zpty -w -n shell "$line"$'\x14'
for i in {1..600}; do
  grep -qx end $out 2>/dev/null && break
  sleep 0.1
done
zpty -d shell
grep -qx end $out
