#!/usr/bin/python3
"""Writes N synthetic catalogue rows with errors and correlations (Gaia's column names) to FILE:
the input of the chain's throughput figure in bench/RESULTS.md.

Usage: bench/draws_catalogue.py N FILE   (Debian's python3 with numpy; seed 1)
Parallaxes log-uniform in [0.2, 20] mas with parallax over error uniform in [5, 50], proper
motions N(0, 30) mas/yr with errors 0.01 to 0.1, radial velocities N(0, 40) km/s with errors
0.3 to 5, correlations uniform in [-0.5, 0.5].
"""
import numpy as np, sys
n=int(sys.argv[1]); g=np.random.default_rng(1)
ra=g.uniform(0,360,n); dec=np.degrees(np.arcsin(g.uniform(-1,1,n)))
plx=np.exp(g.uniform(np.log(0.2),np.log(20),n)); pe=plx/g.uniform(5,50,n)
pmra=g.normal(0,30,n); pmdec=g.normal(0,30,n); pme=g.uniform(0.01,0.1,n)
rv=g.normal(0,40,n); rve=g.uniform(0.3,5,n); c=g.uniform(-0.5,0.5,(3,n))
with open(sys.argv[2],'w') as f:
    f.write("source_id,ra,dec,parallax,parallax_error,pmra,pmra_error,pmdec,pmdec_error,radial_velocity,radial_velocity_error,parallax_pmra_corr,parallax_pmdec_corr,pmra_pmdec_corr\n")
    for i in range(n):
        f.write("%d,%.9f,%.9f,%.5f,%.5f,%.4f,%.4f,%.4f,%.4f,%.2f,%.2f,%.4f,%.4f,%.4f\n"%(i+1,ra[i],dec[i],plx[i],pe[i],pmra[i],pme[i],pmdec[i],pme[i]*1.1,rv[i],rve[i],c[0,i],c[1,i],c[2,i]))
