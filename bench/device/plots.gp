# SPDX-License-Identifier: BSD-3-Clause
# The device bench's pictures, from what device-bench-table wrote into dir:
#   gnuplot -e "dir='OUT_DIR'" -e "clock='host'" bench/device/plots.gp
# cpu.svg: CPU per "0" report per subject, the bar at the median run, the whisker over the runs;
# reaction.svg: the share of restarts that reached the first command and the voice server's
# start within a given time, per subject.
set terminal svg size 900,480 dynamic font "sans,13" background rgb "white"

set output dir."/cpu.svg"
set title "CPU per \"0\" report on the booted device (guest accounting, ".clock." clock)"
set ylabel "us per report (log scale)"
set logscale y
set yrange [10:*]
set style fill solid 0.6 border -1
set boxwidth 0.6
set xtics rotate by -20 noenhanced
set grid ytics
unset key
plot dir."/cpu.dat" using 0:2:xticlabels(1) with boxes lc rgb "#4e79a7", \
     "" using 0:2:3:4 with yerrorbars lc rgb "black" pt 0, \
     "" using 0:2:(sprintf("%.0f", $2)) with labels offset 0,0.8
unset logscale y
unset xtics
set xtics
set yrange [*:*]
unset title

set output dir."/reaction.svg"
set terminal svg size 1100,560 dynamic font "sans,13" background rgb "white"
set multiplot layout 1,2 title "Restart reactions on the booted device (".clock." clock), every restart of every run"
set key below horizontal maxcols 2 noenhanced
set grid
set ylabel "share of restarts"
set yrange [0:1]
set xlabel "post to first killall running (ms)"
plot for [i=0:*] dir."/first.dat" index i using 1:2 with steps lw 2 title columnheader(1)
set xlabel "post to voice server start (ms)"
plot for [i=0:*] dir."/voice.dat" index i using 1:2 with steps lw 2 title columnheader(1)
unset multiplot
