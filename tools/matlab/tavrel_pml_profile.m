function [sigma, kappa] = tavrel_pml_profile(thickness, side, delta, epsr)
% TAVREL_PML_PROFILE  Conductivity (S/m) and factor of the cells of one PML face, graded as
% the Python builder grades them by default (order 1.3, one-way attenuation
% 0.83 + 0.613 ln N nepers, no stretching, sampled at each cell's E node on the low side and
% mirrored on the high side).
%   [sigma, kappa] = tavrel_pml_profile(thickness, side, delta, epsr)
%   side 'low': cells 1..N of the axis, from the world's face inward;
%   side 'high': the last N cells, from the inner edge outward.
  if nargin < 4, epsr = 1.0; end
  eta0 = sqrt(1.2566370614e-6 / 8.854187817e-12);
  order = 1.3;
  factor = (0.83 + 0.613 * log(thickness)) / thickness;
  k = 0:thickness - 1;
  if strcmp(side, 'low')
    u = (thickness - k) / thickness;
  else
    u = (k + 1) / thickness;
  end
  sigma = factor * (order + 1) / (eta0 * delta * sqrt(epsr)) * u .^ order;
  kappa = ones(size(u));
end
