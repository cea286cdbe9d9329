"""The network bridge (lumisto-netbridge): the agent's questions to domain
controllers, asked through Samba's DCE/RPC client.

    protocol     the line protocol with the agent: its requests and answers,
                 their status codes, reading lines of bounded size
    scheduler    the worker processes, one per controller, and the time
                 limits; runs any table of operations
    samba_calls  the operations themselves: srvsvc, samr and lsa through
                 Samba's Python bindings, and the look-up of a domain's
                 controllers
    discovery    the DNS side of that look-up: SRV records through the
                 system's resolver, the candidate DNS names of a domain

Only samba_calls imports Samba's modules: the others are tested on fake
operations where Samba is not installed.
"""
