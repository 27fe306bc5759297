#!/bin/sh
# A stand-in for the maker's update installer, for tests and demos only: it
# installs nothing and records that it ran, one line in $HOME/installer-ran.
printf 'installer ran (%s)\n' "$0" >> "${HOME:?}/installer-ran"
