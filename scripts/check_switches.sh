#!/usr/bin/env bash
# Holds the table of diagnostic switches (runtime/core/switch_table.h) to
# the sources of the tree, before anything is built (the Windows sources
# too, which only the cross-build compiles):
#   - every switch a source reads (kt_sw::NAME) is a row of the table, and
#     every row is read by some source;
#   - a row's owner names the folders whose sources read it: each reading
#     source lies in one of them and each of them holds one; a row owned by
#     tests/ is read by tests alone;
#   - a row's meaning is a list of the reader's rules, and holds the rule of
#     each direct read (kt_switch_on, kt_switch_is with its text, ...; a raw
#     kt_switch_value is parsed where it is used, so it holds any);
#   - a quoted switch name ("KT_..." or "R3D_...") in a source, code or
#     comment, names a row, and no source but the reader takes a switch from
#     the environment itself.
# tests/runtime/startup/crash_test.cpp is left out of the last rule: it plants
# names no row has, to show that start-up removes them too. The Direct3D 9
# program text's section macros (R3D_VS and its kind), which a compile
# defines, are not switches.
set -euo pipefail
top="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$top"

rows="$(mktemp)"
trap 'rm -f "$rows"' EXIT
bash scripts/switch_list.sh --rows "$top" > "$rows"

find . -path ./build -prune -o -path './.*' -prune -o -type f \( -name '*.h' -o -name '*.cpp' \) -print |
  sed 's|^\./||' | sort |
  perl -e '
    my ($rows) = @ARGV;
    my (%meaning, %owner, @order, $failed);
    open my $r, "<", $rows or die;
    while (<$r>) {
      chomp;
      my ($name, $meaning, $owner) = split /\|/;
      push @order, $name;
      $meaning{$name} = [split /,\s*/, $meaning];
      $owner{$name} = [split /,\s*/, $owner];
    }
    sub fail { print "$_[0]\n"; $failed = 1 }

    my $table = "runtime/core/switch_table.h";
    my $reader = "runtime/core/switches.cpp";
    my $planter = "tests/runtime/startup/crash_test.cpp";
    my %sections = map { $_ => 1 } qw(R3D_VS R3D_PS R3D_QUAD R3D_DIAG R3D_DIAG_PS R3D_TG);
    my %read;   # name -> file -> 1
    my %rules;  # name -> rule -> "file:line"
    while (my $file = <STDIN>) {
      chomp $file;
      next if $file eq $table;
      open my $f, "<", $file or die "$file: $!";
      while (my $line = <$f>) {
        while ($line =~ /kt_sw::((?:KT|R3D)_\w+)/g) {
          my $name = $1;
          if (!$meaning{$name}) { fail("$file:$.: reads $name, which is not in the table ($table)"); next }
          $read{$name}{$file} = 1;
        }
        while ($line =~ /kt_switch_(set|text|on|not_zero|number)\(\s*kt_sw::(\w+)/g) { $rules{$2}{$1} //= "$file:$." }
        while ($line =~ /kt_switch_is\(\s*kt_sw::(\w+),\s*"([^"]*)"/g) { $rules{$1}{"is $2"} //= "$file:$." }
        while ($line =~ /kt_switch_keep\(\s*[^,]+,\s*kt_sw::(\w+),\s*kt_switch_value_(on|given)\s*\)/g) {
          $rules{$1}{$2 eq "on" ? "on" : "text"} //= "$file:$.";
        }
        next if $file eq $planter;
        while ($line =~ /"((?:KT|R3D)_[A-Z0-9_]+)"/g) {
          next if $sections{$1};
          fail("$file:$.: names $1, which is not in the table ($table)") unless $meaning{$1};
        }
        if ($file ne $reader && $file !~ m{^tests/} && $line =~ /getenv\s*\(\s*"(?:KT|R3D)_/) {
          fail("$file:$.: takes a switch from the environment past the reader ($reader)");
        }
      }
    }

    my %rule_words = map { $_ => 1 } qw(set text on not_zero number value);
    for my $name (@order) {
      for my $rule (@{$meaning{$name}}) {
        fail("$table: $name: \"$rule\" is not a rule of the reader") unless $rule_words{$rule} || $rule =~ /^is \S/;
      }
      my %has = map { $_ => 1 } @{$meaning{$name}};
      for my $rule (sort keys %{$rules{$name} // {}}) {
        fail("$rules{$name}{$rule}: reads $name by \"$rule\", which its row'"'"'s meaning does not hold") unless $has{$rule};
      }
      my @owners = @{$owner{$name}};
      my $by_tests = !grep { !m{^tests(/|$)} } @owners;
      my @readers = grep { $by_tests || !m{^tests/} } sort keys %{$read{$name} // {}};
      if (!@readers) { fail("$table: $name: no source reads it"); next }
      for my $file (@readers) {
        fail("$file: reads $name, whose row'"'"'s owner (@owners) does not hold this folder")
          unless grep { index($file, "$_/") == 0 } @owners;
      }
      for my $folder (@owners) {
        fail("$table: $name: its owner $folder holds no source that reads it")
          unless grep { index($_, "$folder/") == 0 } @readers;
      }
      if ($by_tests) {
        for my $file (sort keys %{$read{$name}}) {
          fail("$file: reads $name, whose row says tests alone read it") unless $file =~ m{^tests/};
        }
      }
    }
    exit($failed ? 1 : 0);
  ' "$rows"
