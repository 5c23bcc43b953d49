# ns per value against the window, log-log, from the table that
# plot_performance.sh writes.  Call with data='...' and out='...'.
set terminal pngcairo size 900,600 font "sans,11"
set output out
set logscale xy
set xtics ("16" 16, "256" 256, "4096" 4096, "2^{16}" 65536, "2^{20}" 1048576, "2^{24}" 16777216)
set format y "10^{%L}"
set xlabel "window (values held)"
set ylabel "ns per value"
set title "cost of one value against the window (through the test host, one core)"
set key top left
set xrange [10:3e7]
set grid
set datafile missing "?"
plot data using 1:6 with linespoints lw 2 pt 7 title "walk (reference model)", \
     data using 1:7 with linespoints lw 2 pt 6 dt 2 title "walk (same work, filled directly)", \
     data using 1:2 with linespoints lw 2 pt 5 title "slidestat, random", \
     data using 1:3 with linespoints lw 1 pt 9 title "slidestat, increasing ramp", \
     data using 1:4 with linespoints lw 1 pt 11 title "slidestat, decreasing ramp", \
     data using 1:5 with linespoints lw 1 pt 13 title "slidestat, spike every W+1", \
     data using 1:8 with lines lw 2 dt 3 title "runstat (no window)", \
     data using 1:9 with lines lw 1 dt 4 lc "gray40" title "the host alone (dispatch and five outlets)"
