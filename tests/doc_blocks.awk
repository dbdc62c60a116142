# The fenced code blocks of the documentation, for the tests that run them
# (readme_examples.sh, tools/readme_tools.sh).
#
#   awk -v lang=LANG -v ext=EXT -v dir=DIR [-v section=REGEX] [-v root=SOURCE_DIR] \
#       -f doc_blocks.awk FILE...
#
# Writes every block opened by a line ```LANG (nothing else on it but spaces)
# to DIR/NN.EXT, and "NN FILE LINE" for it to DIR/index (FILE relative to
# root, LINE the block's first line). Every other fence is skipped with its
# block. With a section, only blocks under a heading (#, ##, ...) whose text
# starts with a match of REGEX are taken, including its subsections: up to the
# next heading of the same or a higher level. Lines inside blocks are never
# headings (a shell comment is not one).
FNR == 1 {
    if (state != "") { unclosed(prev) }
    inside = (section == ""); level = 0; state = ""
    name = FILENAME
    if (root != "" && index(name, root "/") == 1) name = substr(name, length(root) + 2)
    prev = name
}
state == "" && /^#+ / {
    n_hashes = match($0, /^#+/) ? RLENGTH : 0
    text = substr($0, n_hashes + 2)
    if (section != "") {
        if (inside && n_hashes <= level) inside = 0
        if (!inside && text ~ ("^(" section ")")) { inside = 1; level = n_hashes }
    }
    next
}
/^[ \t]*```/ {
    if (state == "") {
        state = (inside && $0 ~ ("^[ \t]*```" lang "[ \t]*$")) ? "take" : "other"
        if (state == "take") {
            n++
            file = sprintf("%s/%02d.%s", dir, n, ext)
            printf "" > file
            printf "%02d %s %d\n", n, name, FNR + 1 > (dir "/index")
        }
    } else {
        if (state == "take") close(file)
        state = ""
    }
    next
}
state == "take" { print > file }
function unclosed(f) {
    print "doc_blocks: " f ": a code block is not closed" > "/dev/stderr"
    failed = 1
    exit 1
}
END { if (!failed && state != "") unclosed(prev); if (failed) exit 1 }
