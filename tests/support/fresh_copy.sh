# shellcheck shell=bash
# Sourced by the shell tests that work in a fresh checkout.
# fresh_copy SOURCE_DIR DIR: DIR becomes a copy of the working tree as it
# is, committed or not, without what git ignores (build trees), as a
# repository of its own with one commit. Its dates are fixed, so that two
# copies of the same tree are the same commit.
fresh_copy() {
  rm -rf "$2" && mkdir -p "$2" &&
    (cd "$1" && git ls-files -z --cached --others --exclude-standard |
      while IFS= read -r -d '' file; do [ -e "$file" ] || [ -L "$file" ] && printf '%s\0' "$file"; done |
      xargs -0 cp -P --parents -t "$2") &&
    (cd "$2" && git init -q && git add -A &&
      GIT_AUTHOR_DATE=@1767225600 GIT_COMMITTER_DATE=@1767225600 \
        git -c user.name=affiliate-tests -c user.email=affiliate-tests@affiliate.invalid \
        commit -q -m "the sources under test")
}
