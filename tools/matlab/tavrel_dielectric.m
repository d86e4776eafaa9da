function s = tavrel_dielectric(epsr)
% TAVREL_DIELECTRIC  Object-map element of a lossless dielectric (a DielectricECell).
%   s = tavrel_dielectric(epsr)  epsr: relative permittivity, finite and not zero.
  if ~isfinite(epsr) || epsr == 0
    error('tavrel_dielectric: epsr must be finite and not zero');
  end
  s = struct('type', 'DielectricECell', 'epsr', double(epsr));
end
